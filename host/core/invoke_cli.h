// `tavrin invoke NAME [JSON]`: runs one host command without a window, for tests and support.
#pragma once

#include <ostream>

#include "core/host_commands.h"

namespace tavrin::host {

// argv is the whole command line ("tavrin", "invoke", NAME, [JSON]). Prints {"ok":value} and returns
// 0, or prints {"error":text} and returns 1 (also for refused requests and usage mistakes).
// The first form runs against the real profile folder, executable and browser.
int runInvokeCli(int argc, char** argv, std::ostream& out);
int runInvokeCli(int argc, char** argv, std::ostream& out, HostCommandContext& context);

}  // namespace tavrin::host

// Where the running program lies, so the host can find the programs shipped beside it.
#pragma once

#include <filesystem>

#include "platform/result.h"

namespace tavrin::host {

// The running executable's full path; fails with the system's text for the failure.
Result<std::filesystem::path> executablePath();

}  // namespace tavrin::host

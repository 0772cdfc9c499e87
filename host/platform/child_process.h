// Runs another program to completion and collects what it printed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "platform/wake_signal.h"

namespace tavrin::host {

struct ChildProcessRequest {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // each passed as one argument, never through a shell
  std::vector<std::pair<std::string, std::string>> addedEnvironment;  // on top of the inherited one
  // When given and raised while the program runs, the program is killed (on Linux with every process
  // of its group that has not left it) and the run answers with `stopped` set.
  const WakeSignal* stop = nullptr;
};

struct ChildProcessOutput {
  int exitCode = 0;                      // when the program exited by itself
  std::optional<int> terminatingSignal;  // when a signal ended it instead
  std::string standardOutput;
  std::string standardError;
  bool stopped = false;  // killed because the request's stop signal was raised
};

// Starts the program with an empty standard input, reads both output streams as they come (so a
// program that fills one pipe while the other is idle never stalls) and waits for its exit.
// Fails with the system's text when the program cannot be started or waited for. A program run with
// a stop signal starts in a process group of its own, so what it starts can be ended with it.
Result<ChildProcessOutput> runChildProcess(const ChildProcessRequest& request);

}  // namespace tavrin::host

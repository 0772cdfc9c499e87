// Runs another program to completion and collects what it printed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace tavrin::host {

struct ChildProcessRequest {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // each passed as one argument, never through a shell
  std::vector<std::pair<std::string, std::string>> addedEnvironment;  // on top of the inherited one
};

struct ChildProcessOutput {
  int exitCode = 0;                      // when the program exited by itself
  std::optional<int> terminatingSignal;  // when a signal ended it instead
  std::string standardOutput;
  std::string standardError;
};

// Starts the program with an empty standard input, reads both output streams as they come (so a
// program that fills one pipe while the other is idle never stalls) and waits for its exit.
// Fails with the system's text when the program cannot be started or waited for.
Result<ChildProcessOutput> runChildProcess(const ChildProcessRequest& request);

}  // namespace tavrin::host

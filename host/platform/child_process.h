// Runs another program to completion and collects what it printed.
#pragma once

#include <chrono>
#include <cstdint>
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
  // When given, a program still running after this long is killed like a stopped one and the run
  // answers with `timedOut` set, so a program that never answers cannot hold its caller forever.
  std::optional<std::chrono::milliseconds> timeLimit = std::nullopt;
};

struct ChildProcessOutput {
  int exitCode = 0;                      // when the program exited by itself
  std::optional<int> terminatingSignal;  // when a signal ended it instead
  std::string standardOutput;
  std::string standardError;
  bool stopped = false;   // killed because the request's stop signal was raised
  bool timedOut = false;  // killed because it ran past the request's time limit
  // On Windows, the exception status a crashed program ended with (0xC0000005 for an access violation):
  // Windows reports it as the exit code.
  std::optional<std::uint32_t> crashStatus;
};

// How long the output streams are still read after the program has exited. A helper it left running
// in the background may hold them open as long as it runs, so the program's own exit ends the run.
inline constexpr std::chrono::milliseconds kOutputAfterExit{250};

// Starts the program with an empty standard input, reads both output streams as they come (so a
// program that fills one pipe while the other is idle never stalls) and waits for its exit, not for
// the streams' end (see kOutputAfterExit). Fails with the system's text when the program cannot be
// started or waited for. A program run with a stop signal or a time limit starts in a process group
// (on Windows a job) of its own, so what it starts and has not detached can be ended with it.
Result<ChildProcessOutput> runChildProcess(const ChildProcessRequest& request);

}  // namespace tavrin::host

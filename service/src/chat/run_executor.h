// Runs the assistant for accepted turns at the configured pace. One pacer thread steps every run in
// progress when its next event is due (a thousand replies at once would otherwise be a thousand threads,
// each costly to start and to wake); the events are queued for commit and reach readers once committed. A run
// the service stops in the middle of stays as it was and ends "failed" with "process_interrupted" on the next
// start.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "billing/usage_meter.h"
#include "chat/run_signals.h"
#include "chat/run_store.h"

namespace tavrin::service {

// What the executor asks of the rest of the service while it runs a turn; either may be empty.
struct RunHooks {
  // The rules the user enforces on every run, added to the assistant's context.
  std::function<std::vector<std::string>(const std::string& user_id)> standing_rules;
  // Called with a tool step's start and end events before the end is committed, so work the step started
  // exists by the time anyone can read the step.
  std::function<void(const RunRow& run, const nlohmann::json& tool_start, const nlohmann::json& tool_end)>
      tool_ending;
  // When set, meters every model call and adds the quota notices the user's use calls for.
  UsageMeter* meter = nullptr;
};

class RunExecutor {
 public:
  RunExecutor(RunStore& store, RunSignals& signals, std::chrono::milliseconds pace, RunHooks hooks = {});
  ~RunExecutor();
  RunExecutor(const RunExecutor&) = delete;
  RunExecutor& operator=(const RunExecutor&) = delete;

  void start(RunRow run);
  // Stops a run this executor is still stepping: it ends "cancelled" with "user_cancelled", keeping the
  // reply streamed so far, committed before this answers. Answers false when the executor does not hold
  // the run (it ended, its end is queued, or it has not started yet); a run that ends by itself meanwhile
  // is never cancelled after its end.
  bool cancel(const std::string& run_id);
  // Stops stepping runs and ends the pacer thread; call after signals.stop().
  void join_all();

 private:
  struct Running;
  using Clock = std::chrono::steady_clock;
  void loop();
  // Takes the run's next step; answers false when the run has no more.
  bool step(Running& running);
  std::chrono::milliseconds pause_before_next(const Running& running) const;

  RunStore& store_;
  RunSignals& signals_;
  std::chrono::milliseconds pace_;
  RunHooks hooks_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<Clock::time_point, std::unique_ptr<Running>> due_;
  // Runs taken out of due_ for a step outside the lock; a cancel waits for their step to end.
  std::set<std::string> stepping_;
  std::condition_variable stepped_;
  bool stopping_ = false;
  std::thread pacer_;  // last, so it starts once everything it uses exists
};

inline constexpr const char* kInterruptedReplyError = "The service restarted before this reply finished.";

// Ends every run left unfinished by an earlier process: "failed" with reason "process_interrupted", keeping
// the part of the reply that had streamed. Answers how many runs it ended.
int fail_interrupted_runs(RunStore& store);

}  // namespace tavrin::service

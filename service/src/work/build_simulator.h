// Simulated builds: the work the assistant starts with a worker or a pre-merge check. Each runs on its own
// thread through a fixed script of agent steps, with status, trace and usage that streams can follow, and
// publishes a notification when it ends. Builds are written to the build store as they move, so they outlive
// the process; one that a stop interrupted ends failed, with its notification, on the next start.
// Incognito builds are the exception: they live in memory only, like the conversation that started them.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "work/build_store.h"
#include "work/notification_hub.h"

namespace tavrin::service {

struct BuildSpec {
  std::string id;
  std::string user_id;
  std::string thread_id;
  bool check = false;      // a pre-merge check rather than a worker build
  std::string intent;      // what the work was asked to do
  bool ephemeral = false;  // started by an incognito turn: never stored, its notification names nothing of it
};

// What a stream or the thread read sees of one build at a moment.
struct BuildView {
  nlohmann::json status;              // the work status record
  std::vector<nlohmann::json> trace;  // trace events so far
  std::vector<nlohmann::json> thread_events;
  std::string seeded_intent;
  int64_t memory_calls = 0;
  double memory_cost_usd = 0;
  bool finished = false;
};

enum class BuildFault { kStall, kFail };
enum class InterruptOutcome { kAccepted, kFinished, kUnknown };

class BuildSimulator {
 public:
  // Without a store (tests of the simulator alone) every build is kept in memory only.
  BuildSimulator(NotificationHub& notifications, BuildStore* store, std::chrono::milliseconds step);
  ~BuildSimulator();
  BuildSimulator(const BuildSimulator&) = delete;
  BuildSimulator& operator=(const BuildSimulator&) = delete;

  // Starts the build unless one with this id exists (for any user).
  void start(const BuildSpec& spec);
  // Ends, failed and with their notification, the builds a previous process left running. Called once
  // at start-up, before any stream can follow them.
  int fail_interrupted();
  std::optional<BuildView> view(const std::string& user_id, const std::string& build_id) const;
  InterruptOutcome interrupt(const std::string& user_id, const std::string& build_id);

  // How long each scripted step of later steps takes.
  void set_step(std::chrono::milliseconds step) { step_ms_ = step.count(); }

  // The next `count` builds stall (stop making progress while still running) or fail.
  void arm(BuildFault fault, int count);

  // A counter that moves whenever any build changes; wait_for_change wakes when it moves, on stop, or
  // after the timeout.
  uint64_t version() const;
  void wait_for_change(uint64_t seen, std::chrono::milliseconds timeout) const;
  bool stopping() const;

  // Ends every build thread; running builds stay as they are.
  void stop();

 private:
  struct Build;
  void run(const std::shared_ptr<Build>& build);
  // Applies one scripted step; answers false when the build should stop stepping.
  bool advance(Build& build, size_t step);
  void finish(Build& build, const std::string& status, const std::string& error);
  void persist(const Build& build, const nlohmann::json& record, bool finished);
  void changed();

  NotificationHub& notifications_;
  BuildStore* store_;
  std::atomic<int64_t> step_ms_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  uint64_t version_ = 0;
  bool stopping_ = false;
  std::map<std::string, std::shared_ptr<Build>> builds_;
  std::vector<BuildFault> armed_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;
};

// The work a finished tool step started: a "spawn_worker" or "run_pre_merge_check" step whose result names
// a build_id or check_id. The spec's user and conversation are left for the caller.
std::optional<BuildSpec> build_started_by(const nlohmann::json& tool_start, const nlohmann::json& tool_end);

// The frames a build event stream sends: {type "status", status}, {type "trace", event}, {type "end"}.
nlohmann::json build_status_frame(const nlohmann::json& status);
nlohmann::json build_trace_frame(const nlohmann::json& event);
nlohmann::json build_end_frame();

}  // namespace tavrin::service

/*
 * Plays builds as timed scripts that readers can follow and interrupt. start() registers a build
 * and gives it a thread; run() waits one step time, calls advance() and repeats until the script
 * ends or is cut short, and finish() settles the result and notifies the user. One mutex guards
 * the build map, the changing build fields, the version counter and the stop flag; a change to a
 * build bumps the counter and wakes waiters. While a build moves, its record is copied under the
 * mutex and saved after release.
 */
#include "work/build_simulator.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "storage/clock.h"
#include "storage/secrets.h"

namespace tavrin::service {
namespace {

using nlohmann::json;

struct ScriptStep {
  const char* phase;
  const char* actor;
  const char* title;
  const char* body;  // may be empty
};

// Steps play from first to last. Both scripts need more than kFaultStep entries, or an armed fault
// would never take effect.
constexpr std::array<ScriptStep, 6> kBuildScript = {{
    {"planning", "orchestrator", "Planning the task",
     "Split the request into steps: read the code, make the change, run the tests, ask for review."},
    {"planning", "memory", "Loaded your standing rules", "The rules you enforce are passed to the worker."},
    {"implementing", "worker", "Reading the relevant code", ""},
    {"implementing", "worker", "Writing the change", "Edited 3 files: +48 -12."},
    {"testing", "worker", "Running the tests", "All 42 tests passed."},
    {"reviewing", "steerer", "Reviewing the change", "Checked the diff against the task and your rules."},
}};

constexpr std::array<ScriptStep, 4> kCheckScript = {{
    {"planning", "orchestrator", "Preparing the pre-merge check", "Checking out the branch and its base."},
    {"planning", "memory", "Loaded your standing rules", "The rules you enforce are part of the review."},
    {"testing", "worker", "Running the checks", "Lint, types and 42 tests passed."},
    {"reviewing", "steerer", "Reviewing the branch", ""},
}};

// Stalled builds stop after this many steps; failing ones fail at it.
constexpr size_t kFaultStep = 3;

size_t script_size(bool check) {
  return check ? kCheckScript.size() : kBuildScript.size();
}
// The caller keeps index below script_size(check); operator[] does not check it.
const ScriptStep& script_step(bool check, size_t index) {
  return check ? kCheckScript[index] : kBuildScript[index];
}

// A stable short task number from the build id, so the same build always shows the same identifier.
std::string task_identifier(const std::string& build_id) {
  // Six hex digits fit easily in an unsigned long, and the modulo keeps the number between 100 and
  // 999. Example: digits 0003e8 are 1000, 1000 % 900 is 100, and the result is TAV-200. Different
  // builds can share a number.
  const std::string digest = sha256_hex(build_id);
  return "TAV-" + std::to_string(100 + std::stoul(digest.substr(0, 6), nullptr, 16) % 900);
}

}  // namespace

// The whole state of one build, shared between builds_ and its worker thread. Once the build is in
// the map, spec and fault no longer change; the other fields that move are written under the
// simulator's mutex_.
struct BuildSimulator::Build {
  BuildSpec spec;
  json task;
  int64_t started_ms = 0;
  int64_t updated_ms = 0;
  std::string phase = "queued";
  int64_t input = 0;
  int64_t output = 0;
  int64_t cache_read = 0;
  std::vector<json> trace;
  std::vector<json> thread_events;
  int64_t memory_calls = 0;
  std::string status = "running";
  std::string error;
  json pr_urls = json::array();
  json steerer;
  bool finished = false;
  // Taken from armed_ when the build starts. record() leaves it out, so a build restored from the
  // store has no fault.
  std::optional<BuildFault> fault;

  double cost_usd() const {
    // Dollars per token. One step's 1800 input, 420 output and 3000 cached tokens cost 0.0054 +
    // 0.0063 + 0.0009 = 0.0126.
    return static_cast<double>(input) * 3e-6 + static_cast<double>(output) * 15e-6 +
           static_cast<double>(cache_read) * 0.3e-6;
  }

  // Everything about the build, as the store keeps it.
  json record() const {
    return {{"id", spec.id},
            {"userId", spec.user_id},
            {"threadId", spec.thread_id},
            {"check", spec.check},
            {"intent", spec.intent},
            {"task", task},
            {"startedMs", started_ms},
            {"updatedMs", updated_ms},
            {"phase", phase},
            {"input", input},
            {"output", output},
            {"cacheRead", cache_read},
            {"trace", trace},
            {"threadEvents", thread_events},
            {"memoryCalls", memory_calls},
            {"status", status},
            {"error", error},
            {"prUrls", pr_urls},
            {"steerer", steerer},
            {"finished", finished}};
  }

  // The inverse of record(), so the keys must match it. A missing key falls back to a default,
  // which lets a record without it still load. spec.ephemeral stays false, since ephemeral builds
  // are not stored.
  static std::shared_ptr<Build> from_record(const json& record) {
    auto build = std::make_shared<Build>();
    build->spec.id = record.value("id", "");
    build->spec.user_id = record.value("userId", "");
    build->spec.thread_id = record.value("threadId", "");
    build->spec.check = record.value("check", false);
    build->spec.intent = record.value("intent", "");
    build->task = record.value("task", json::object());
    build->started_ms = record.value("startedMs", int64_t{0});
    build->updated_ms = record.value("updatedMs", int64_t{0});
    build->phase = record.value("phase", "queued");
    build->input = record.value("input", int64_t{0});
    build->output = record.value("output", int64_t{0});
    build->cache_read = record.value("cacheRead", int64_t{0});
    build->trace = record.value("trace", std::vector<json>{});
    build->thread_events = record.value("threadEvents", std::vector<json>{});
    build->memory_calls = record.value("memoryCalls", int64_t{0});
    build->status = record.value("status", "running");
    build->error = record.value("error", "");
    build->pr_urls = record.value("prUrls", json::array());
    build->steerer = record.value("steerer", json());
    build->finished = record.value("finished", false);
    return build;
  }

  // A running build reports its phase. A finished one reports its duration and pull requests
  // instead, with the verdict and error added only when they are set.
  json status_record() const {
    json record = {{"status", status},
                   {"task", task},
                   {"usage",
                    {{"input", input},
                     {"output", output},
                     {"cacheRead", cache_read},
                     {"cacheWrite", 0},
                     {"costUsd", cost_usd()}}},
                   {"startedAt", iso8601(started_ms)},
                   {"updatedAt", iso8601(updated_ms)}};
    if (!finished) {
      record["phase"] = phase;
      return record;
    }
    record["durationMs"] = updated_ms - started_ms;
    record["prUrls"] = pr_urls;
    if (!steerer.is_null()) record["steerer"] = steerer;
    if (!error.empty()) record["error"] = error;
    return record;
  }
};

BuildSimulator::BuildSimulator(NotificationHub& notifications, BuildStore* store,
                               std::chrono::milliseconds step)
    : notifications_(notifications), store_(store), step_ms_(step.count()) {}

// Runs without mutex_, so a slow store does not block readers. That is why callers pass a record
// they have already copied rather than have one built here.
void BuildSimulator::persist(const Build& build, const json& record, bool finished) {
  if (!store_ || build.spec.ephemeral) return;
  store_->save(build.spec.id, record, finished);
}

int BuildSimulator::fail_interrupted() {
  if (!store_) return 0;
  int ended = 0;
  for (const auto& record : store_->unfinished()) {
    auto build = Build::from_record(record);
    // Without an id there is no key to hold or save the build under.
    if (build->spec.id.empty()) continue;
    {
      // The lock covers only the insertion, because finish() takes mutex_ itself and the mutex is
      // not recursive.
      std::lock_guard lock(mutex_);
      builds_[build->spec.id] = build;
    }
    // This text does not begin with "Interrupted" and a restored build has no fault, so finish()
    // picks the build_error notification.
    finish(*build, "error", "The service stopped before this build finished.");
    ++ended;
  }
  return ended;
}

// The threads use this object's members and must be joined before those go; destroying a joinable
// std::thread would also terminate the process.
BuildSimulator::~BuildSimulator() {
  stop();
}

void BuildSimulator::start(const BuildSpec& spec) {
  auto build = std::make_shared<Build>();
  build->spec = spec;
  build->task = {{"identifier", task_identifier(spec.id)},
                 {"title", spec.intent.empty() ? (spec.check ? "Pre-merge check" : "Build") : spec.intent}};
  build->started_ms = build->updated_ms = system_now_ms();
  build->thread_events.push_back(
      {{"seq", 0}, {"actor", "orchestrator"}, {"type", "seed"}, {"content", spec.intent}});
  {
    // An early refusal that spares the store a write. The lock is released before the insert, so
    // the same test is repeated afterwards.
    std::lock_guard lock(mutex_);
    if (stopping_ || builds_.contains(spec.id)) return;
  }
  // The store refuses an id any build ever had, so a second build is never silently folded into the first.
  if (store_ && !spec.ephemeral && !store_->insert(spec.id, spec.user_id, build->record())) {
    std::fprintf(stderr, "tavrin-service: build id %s is taken; the build was not started\n",
                 spec.id.c_str());
    return;
  }
  std::lock_guard lock(mutex_);
  // Another start() or a stop() may have run while the store was being written.
  if (stopping_ || builds_.contains(spec.id)) return;
  // An armed fault is taken only after the refusals above, so a build that does not start leaves
  // it for the next one.
  if (!armed_.empty()) {
    build->fault = armed_.front();
    armed_.erase(armed_.begin());
  }
  builds_[spec.id] = build;
  // Threads of builds that ended are joined here, so a long-lived service does not collect them.
  std::erase_if(workers_, [](Worker& worker) {
    // done is set after the thread's last use of mutex_, so joining while holding the lock cannot
    // deadlock.
    if (!worker.done->load()) return false;
    worker.thread.join();
    return true;
  });
  // Held by pointer because an atomic cannot move, while workers_ moves its entries as it grows or
  // is pruned.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The captured build pointer keeps the build alive for the thread. The thread's first step waits
  // for mutex_, which start() still holds here.
  workers_.push_back({std::thread([this, build, done] {
                        try {
                          run(build);
                        } catch (const std::exception& error) {
                          // The store failed; the build stays as it was rather than taking the service down.
                          std::fprintf(stderr, "tavrin-service: build %s stopped: %s\n",
                                       build->spec.id.c_str(), error.what());
                        }
                        done->store(true);
                      }),
                      done});
  ++version_;
  changed_.notify_all();
}

void BuildSimulator::run(const std::shared_ptr<Build>& build) {
  const bool check = build->spec.check;
  for (size_t step = 0; step < script_size(check); ++step) {
    {
      std::unique_lock lock(mutex_);
      // Waiting on changed_ instead of sleeping lets stop() and interrupt() end the pause at once.
      // Other builds notify it too, and the predicate keeps those wake-ups from shortening the
      // step. A new step time applies from the next wait.
      changed_.wait_for(lock, std::chrono::milliseconds(step_ms_.load()),
                        [&] { return stopping_ || build->finished; });
      // On a stop the thread leaves without finish(), so a stored build remains unfinished for
      // fail_interrupted() to end at the next start.
      if (stopping_ || build->finished) return;
    }
    if (!advance(*build, step)) return;
  }
  // The last step has no pause after it: the build ends as soon as that step is applied.
  finish(*build, check ? "noop" : "shipped", "");
}

bool BuildSimulator::advance(Build& build, size_t step) {
  // Steps count from zero, so three have been applied when the failure replaces the fourth.
  // finish() locks mutex_, so this comes before the lock below.
  if (build.fault == BuildFault::kFail && step == kFaultStep) {
    finish(build, "error", "The worker could not finish: the tests failed to compile.");
    return false;
  }
  std::unique_lock lock(mutex_);
  // A stalled build keeps reporting "running" and makes no more progress until it is interrupted.
  if (build.fault == BuildFault::kStall && step == kFaultStep) return false;
  const auto& script = script_step(build.spec.check, step);
  build.phase = script.phase;
  // Usage grows by a fixed amount each step: a full six-step build ends with 10800 input, 2520
  // output and 18000 cached tokens.
  build.input += 1800;
  build.output += 420;
  build.cache_read += 3000;
  build.updated_ms = system_now_ms();
  // Trace numbers start at 1, while thread events start at 0 with the seed from start(). The first
  // step is therefore 1 in both.
  json event = {{"actor", script.actor},
                {"title", script.title},
                {"tickId", "tick-" + std::to_string(step + 1)},
                {"seq", static_cast<int64_t>(build.trace.size() + 1)}};
  if (*script.body != '\0') event["body"] = script.body;
  build.trace.push_back(event);
  std::string text = script.title;
  if (*script.body != '\0') text += ": " + std::string(script.body);
  build.thread_events.push_back({{"seq", static_cast<int64_t>(build.thread_events.size())},
                                 {"actor", script.actor},
                                 {"type", "message"},
                                 {"content", {{"text", text}}}});
  if (std::string(script.actor) == "memory") ++build.memory_calls;
  // Copied while the lock is held, so the saved record shows one consistent step.
  const json record = build.record();
  ++version_;
  changed_.notify_all();
  lock.unlock();
  persist(build, record, false);
  return true;
}

// Called from the worker thread, from interrupt() and from fail_interrupted(). The first call
// decides the result; a later one returns early, so a build gets no second ending or notification.
void BuildSimulator::finish(Build& build, const std::string& status, const std::string& error) {
  NotificationDraft draft;
  json record;
  {
    std::lock_guard lock(mutex_);
    if (build.finished) return;
    build.finished = true;
    build.status = status;
    build.error = error;
    build.updated_ms = system_now_ms();
    const std::string identifier = build.task["identifier"];
    if (status == "shipped") {
      // substr(4) drops the "TAV-" prefix: TAV-200 gives pull request 200. A change to the prefix
      // length must be matched here.
      build.pr_urls.push_back("https://github.com/tavrin-local/sandbox/pull/" + identifier.substr(4));
      build.steerer = {{"approve", true}, {"summary", "The change does what was asked and the tests pass."}};
      draft.kind = "build_done";
      draft.title = identifier + " shipped";
    } else if (status == "noop") {
      build.steerer = {{"approve", true}, {"summary", "Ready to merge; nothing needed changing."}};
      draft.kind = "build_done";
      draft.title = identifier + " needs no changes";
    } else if (build.fault == BuildFault::kStall || error.starts_with("Interrupted")) {
      draft.kind = "build_stalled";
      draft.title = identifier + " was interrupted";
    } else {
      draft.kind = "build_error";
      draft.title = identifier + " failed";
    }
    // An incognito build's notification is stored like any other, so it carries nothing of the
    // conversation: neither the task (the user's words) nor the conversation's id.
    if (!build.spec.ephemeral) {
      draft.body = build.task.value("title", "");
      if (!build.spec.thread_id.empty()) draft.chat_thread_id = build.spec.thread_id;
    }
    record = build.record();
    ++version_;
    changed_.notify_all();
  }
  // The ended build is saved before the notification goes out. If the save throws, nothing is
  // published.
  persist(build, record, true);
  notifications_.publish(build.spec.user_id, draft);
}

std::optional<BuildView> BuildSimulator::view(const std::string& user_id, const std::string& build_id) const {
  std::unique_lock lock(mutex_);
  const auto it = builds_.find(build_id);
  std::shared_ptr<const Build> stored;
  if (it == builds_.end()) {
    // The store lookup runs unlocked. The iterator is not used after this, because a found record
    // fills stored, which is chosen below.
    lock.unlock();
    // A build of an earlier process: it has ended, and the store has all of it.
    const auto record = store_ ? store_->find(user_id, build_id) : std::nullopt;
    if (!record) return std::nullopt;
    stored = Build::from_record(*record);
    lock.lock();
  } else if (it->second->spec.user_id != user_id) {
    // A build of another user gets the same answer as an unknown id.
    return std::nullopt;
  }
  // The lock is held while the view is copied, so status, trace and thread events belong to the
  // same moment.
  const Build& build = stored ? *stored : *it->second;
  return BuildView{build.status_record(), build.trace,
                   build.thread_events,   build.spec.intent,
                   build.memory_calls,    static_cast<double>(build.memory_calls) * 0.0012,
                   build.finished};
}

InterruptOutcome BuildSimulator::interrupt(const std::string& user_id, const std::string& build_id) {
  std::shared_ptr<Build> build;
  {
    std::lock_guard lock(mutex_);
    const auto it = builds_.find(build_id);
    // The owner is checked before the state, so another user cannot learn that the build exists or
    // has finished.
    if (it != builds_.end() && it->second->spec.user_id != user_id) return InterruptOutcome::kUnknown;
    if (it != builds_.end() && it->second->finished) return InterruptOutcome::kFinished;
    if (it != builds_.end()) build = it->second;
  }
  if (!build) {
    // Only finished builds are kept in the store alone.
    return store_ && store_->find(user_id, build_id) ? InterruptOutcome::kFinished
                                                     : InterruptOutcome::kUnknown;
  }
  // finish() looks for the prefix "Interrupted" to choose the build_stalled notification, so
  // rewording this text can change the kind. It also ends a stalled build whose thread has already
  // returned, since no worker is needed.
  finish(*build, "error", "Interrupted before it finished.");
  return InterruptOutcome::kAccepted;
}

// Faults queue up and are used first in, first out, one per build that starts. A count of zero or
// less adds none.
void BuildSimulator::arm(BuildFault fault, int count) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < count; ++i) armed_.push_back(fault);
}

uint64_t BuildSimulator::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

// Take seen from version() before reading a view: a change made in between then ends the wait at
// once instead of being missed. The caller cannot tell a timeout from a change without reading
// version() again.
void BuildSimulator::wait_for_change(uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return version_ != seen || stopping_; });
}

bool BuildSimulator::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

// Workers need mutex_ to notice stopping_, so they are joined outside the lock. Swapping the list
// out leaves a second call, such as the destructor's after an explicit stop, nothing to join.
// stopping_ is not reset, so later start() calls are refused.
void BuildSimulator::stop() {
  std::vector<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    workers.swap(workers_);
  }
  changed_.notify_all();
  for (auto& worker : workers) worker.thread.join();
}

std::optional<BuildSpec> build_started_by(const json& tool_start, const json& tool_end) {
  if (!tool_start.is_object() || !tool_end.is_object()) return std::nullopt;
  const std::string name = tool_start.value("name", "");
  if (name != "spawn_worker" && name != "run_pre_merge_check") return std::nullopt;
  // Both events must belong to the same tool call, or the result of one call could be paired with
  // the input of another.
  if (tool_start.value("callId", "") != tool_end.value("callId", "")) return std::nullopt;
  // With exceptions turned off, text that is not valid JSON, such as a preview cut short, gives a
  // discarded value that the object test rejects.
  const auto result = json::parse(tool_end.value("resultPreview", ""), nullptr, false);
  if (!result.is_object()) return std::nullopt;
  BuildSpec spec;
  spec.check = name == "run_pre_merge_check";
  // The id key depends on the tool: a check whose result holds only a build_id yields no spec.
  spec.id = result.value(spec.check ? "check_id" : "build_id", "");
  if (spec.id.empty()) return std::nullopt;
  const auto input = tool_start.find("input");
  // Without a task the intent stays empty, and start() titles the build "Build" or "Pre-merge
  // check".
  if (input != tool_start.end() && input->is_object()) spec.intent = input->value("task", "");
  return spec;
}

json build_status_frame(const json& status) {
  return {{"type", "status"}, {"status", status}};
}
json build_trace_frame(const json& event) {
  return {{"type", "trace"}, {"event", event}};
}
json build_end_frame() {
  return {{"type", "end"}};
}

}  // namespace tavrin::service

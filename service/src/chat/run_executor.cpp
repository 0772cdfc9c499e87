#include "chat/run_executor.h"

#include <algorithm>
#include <cstdio>

#include "chat/reply_builder.h"
#include "chat/reply_player.h"

namespace tavrin::service {

struct RunExecutor::Running {
  RunRow run;
  ReplyPlayer player;
  // Set when a queued frame could not be committed (the conversation was deleted): the run ends there.
  std::shared_ptr<std::atomic<bool>> vanished = std::make_shared<std::atomic<bool>>(false);
};

namespace {

// A run's steps are queued for commit; readers see them once committed.
class RunOutlet final : public ReplyOutlet {
 public:
  RunOutlet(RunStore& store, const RunHooks& hooks, const RunRow& run,
            std::shared_ptr<std::atomic<bool>> vanished)
      : store_(store), hooks_(hooks), run_(run), vanished_(std::move(vanished)) {}

  void tool_ending(const nlohmann::json& tool_start, const nlohmann::json& tool_end) override {
    if (hooks_.tool_ending) hooks_.tool_ending(run_, tool_start, tool_end);
  }
  void chat_event(const nlohmann::json& event) override {
    store_.queue_event(run_.id, "chat." + event.value("type", ""), event, on_failure());
  }
  void state_changed(const std::string& from, const ReplyStep& step) override {
    store_.queue_event(run_.id, "run.state_changed", state_changed_data(from, step.state, step.reason),
                       on_failure());
  }
  void finished(const std::string& from, const ReplyStep& step, const ReplyBuilder& reply,
                const ReplyPlan& plan) override {
    const auto row = reply.row("msg_" + run_.id.substr(4), run_.user_message_id, iso8601(system_now_ms()),
                               run_.id, run_.selected_model);
    store_.queue_finish(run_, from, step.state, step.reason, row,
                        RunUsage{plan.usage, plan.cost_usd, plan.calls}, on_failure());
  }

 private:
  std::function<void()> on_failure() const {
    return [vanished = vanished_] { vanished->store(true); };
  }
  RunStore& store_;
  const RunHooks& hooks_;
  const RunRow& run_;
  std::shared_ptr<std::atomic<bool>> vanished_;
};

}  // namespace

RunExecutor::RunExecutor(RunStore& store, RunSignals& signals, std::chrono::milliseconds pace, RunHooks hooks)
    : store_(store), signals_(signals), pace_(pace), hooks_(std::move(hooks)), pacer_([this] { loop(); }) {}

RunExecutor::~RunExecutor() {
  join_all();
}

void RunExecutor::start(RunRow run) {
  const auto model = find_model(run.selected_model);
  if (!model) return;
  ReplyRequest request{
      run.message,
      *model,
      run.thread_id,
      run.id.substr(run.id.size() - 8),
      run.id,
      run.message_seq,
      run.message_seq + 1,
      hooks_.standing_rules ? hooks_.standing_rules(run.user_id) : std::vector<std::string>{}};
  ReplyPlayer player(request, run.state, {hooks_.meter, run.user_id});
  if (player.at_end()) return;
  auto running = std::make_unique<Running>(Running{std::move(run), std::move(player)});
  const auto due = Clock::now() + pause_before_next(*running);
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    due_.emplace(due, std::move(running));
  }
  wake_.notify_one();
}

void RunExecutor::join_all() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_one();
  stepped_.notify_all();
  pacer_.join();
}

std::chrono::milliseconds RunExecutor::pause_before_next(const Running& running) const {
  return running.player.pause_before_next(pace_);
}

void RunExecutor::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    if (due_.empty()) {
      wake_.wait(lock);
      continue;
    }
    if (const auto next = due_.begin()->first; next > Clock::now()) {
      // A copy: a stop may take the run out of due_ while this waits.
      wake_.wait_until(lock, next);
      continue;
    }
    // Every run whose step is due, stepped outside the lock so new runs can be accepted meanwhile.
    std::vector<std::pair<Clock::time_point, std::unique_ptr<Running>>> ready;
    const auto now = Clock::now();
    while (!due_.empty() && due_.begin()->first <= now) {
      auto node = due_.extract(due_.begin());
      stepping_.insert(node.mapped()->run.id);
      ready.emplace_back(node.key(), std::move(node.mapped()));
    }
    lock.unlock();
    for (auto& [due, running] : ready) {
      // A run the service stops in the middle of stays as it is; the next start ends it.
      if (signals_.stopping() || running->vanished->load()) {
        running.reset();
        continue;
      }
      try {
        if (!step(*running)) running.reset();
      } catch (const std::exception& error) {
        // The run stays unfinished and ends "process_interrupted" on the next start.
        std::fprintf(stderr, "tavrin-service: run %s stopped: %s\n", running->run.id.c_str(), error.what());
        running.reset();
      }
      // The next step is due a pause after this one was due, not after it went out, so a late step on a
      // busy machine does not push every later one back with it.
      if (running) due += pause_before_next(*running);
    }
    lock.lock();
    for (auto& [due, running] : ready) {
      if (running) due_.emplace(due, std::move(running));
    }
    stepping_.clear();
    stepped_.notify_all();
  }
}

bool RunExecutor::cancel(const std::string& run_id) {
  std::unique_ptr<Running> running;
  {
    std::unique_lock lock(mutex_);
    stepped_.wait(lock, [&] { return stopping_ || !stepping_.contains(run_id); });
    if (stopping_) return false;
    const auto it = std::find_if(due_.begin(), due_.end(),
                                 [&](const auto& entry) { return entry.second->run.id == run_id; });
    if (it == due_.end()) return false;
    running = std::move(it->second);
    due_.erase(it);
  }
  wake_.notify_one();
  // Out of due_, the pacer no longer queues anything for the run, and what it queued before commits
  // ahead of this end.
  auto& r = *running;
  const auto row = r.player.reply().row("msg_" + r.run.id.substr(4), r.run.user_message_id,
                                        iso8601(system_now_ms()), r.run.id, r.run.selected_model);
  try {
    store_.finish_run(r.run, r.player.state(), "cancelled", "user_cancelled", row, RunUsage{});
  } catch (const std::exception& error) {
    // Its conversation was deleted meanwhile: nothing is left to end.
    std::fprintf(stderr, "tavrin-service: run %s not cancelled: %s\n", r.run.id.c_str(), error.what());
    return false;
  }
  return true;
}

bool RunExecutor::step(Running& r) {
  RunOutlet outlet(store_, hooks_, r.run, r.vanished);
  return r.player.step(outlet);
}

int fail_interrupted_runs(RunStore& store) {
  int ended = 0;
  for (const auto& run : store.nonterminal_runs()) {
    ReplyBuilder reply;
    for (const auto& event : store.events_after(run.id, 0, 1 << 20)) {
      if (event.type.starts_with("chat.")) reply.apply(event.data, event.created_ms);
    }
    reply.set_error(kInterruptedReplyError);
    const auto row = reply.row("msg_" + run.id.substr(4), run.user_message_id, iso8601(system_now_ms()),
                               run.id, run.selected_model);
    store.finish_run(run, run.state, "failed", "process_interrupted", row, RunUsage{});
    ++ended;
  }
  return ended;
}

}  // namespace tavrin::service

#include "run_executor.h"

#include <algorithm>
#include <cstdio>

#include "reply_builder.h"

namespace tavrin::service {
namespace {

constexpr std::chrono::milliseconds kMinimumAttentionPause{300};

}  // namespace

RunExecutor::RunExecutor(RunStore& store, RunSignals& signals, std::chrono::milliseconds pace, RunHooks hooks)
    : store_(store), signals_(signals), pace_(pace), hooks_(std::move(hooks)) {}

RunExecutor::~RunExecutor() {
  join_all();
}

void RunExecutor::start(RunRow run) {
  std::lock_guard lock(mutex_);
  std::erase_if(workers_, [](Worker& worker) {
    if (!worker.finished->load()) return false;
    worker.thread.join();
    return true;
  });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back({std::thread([this, run = std::move(run), finished] {
                        try {
                          execute(run);
                        } catch (const std::exception& error) {
                          // The run stays unfinished and ends "process_interrupted" on the next start.
                          std::fprintf(stderr, "tavrin-service: run %s stopped: %s\n", run.id.c_str(),
                                       error.what());
                        }
                        finished->store(true);
                      }),
                      finished});
}

void RunExecutor::join_all() {
  std::vector<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.thread.join();
}

void RunExecutor::execute(const RunRow& run) {
  const auto model = find_model(run.selected_model);
  if (!model) return;
  ReplyRequest request{
      run.message,
      *model,
      run.thread_id,
      run.id.substr(run.id.size() - 8),
      run.message_seq,
      run.message_seq + 1,
      hooks_.standing_rules ? hooks_.standing_rules(run.user_id) : std::vector<std::string>{}};
  ReplyPlan plan = plan_reply(request);
  if (hooks_.meter) add_quota_notice(plan, hooks_.meter->quota_notice_for(run.user_id, *model, plan));
  ReplyBuilder reply;
  std::string state = run.state;
  nlohmann::json tool_start;
  // Frames are queued, not waited for: the writer commits them in order, and a slow commit must not hold
  // back the reply. A frame that cannot be committed (the conversation was deleted) ends the run here.
  auto vanished = std::make_shared<std::atomic<bool>>(false);
  auto on_failure = [vanished] { vanished->store(true); };
  // Each step is due a pause after the previous one was due, not after it went out, so a late wake-up on a
  // busy machine does not push every later frame back with it.
  auto due = std::chrono::steady_clock::now();

  for (const auto& step : plan.steps) {
    auto pause = pace_;
    if (state.starts_with("waiting_for_")) pause = std::max(pace_ * 20, kMinimumAttentionPause);
    due += pause;
    if (!signals_.pause_until(due) || vanished->load()) return;
    if (step.kind == ReplyStep::Kind::kChatEvent) {
      const auto type = step.event.value("type", "");
      if (type == "tool_use_start") tool_start = step.event;
      if (type == "tool_use_end" && hooks_.tool_ending) hooks_.tool_ending(run, tool_start, step.event);
      store_.queue_event(run.id, "chat." + type, step.event, on_failure);
      reply.apply(step.event, system_now_ms());
    } else if (is_terminal_state(step.state)) {
      const auto row = reply.row("msg_" + run.id.substr(4), run.user_message_id, iso8601(system_now_ms()),
                                 run.id, run.selected_model);
      const RunUsage usage{plan.usage, plan.cost_usd, plan.calls};
      if (hooks_.meter && provider_answered(plan)) hooks_.meter->meter_reply(run.user_id, *model, plan);
      store_.queue_finish(run, state, step.state, step.reason, row, usage, on_failure);
      return;
    } else {
      store_.queue_event(run.id, "run.state_changed", state_changed_data(state, step.state, step.reason),
                         on_failure);
      state = step.state;
    }
  }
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

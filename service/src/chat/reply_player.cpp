/*
 * The constructor fixes the whole list of steps up front, and each call to step hands the next one
 * to the outlet and moves the state along. Chat events also go into the row builder, so the
 * finished callback gets a row made of what went out. Callers alternate pause_before_next and step
 * until at_end.
 */
#include "chat/reply_player.h"

#include <algorithm>

#include "billing/usage_meter.h"
#include "chat/run_frames.h"
#include "storage/clock.h"

namespace tavrin::service {
namespace {

constexpr std::chrono::milliseconds kMinimumAttentionPause{300};

}  // namespace

ReplyPlayer::ReplyPlayer(const ReplyRequest& request, std::string state, ReplyMetering metering)
    : model_(request.model),
      plan_(plan_reply(request)),
      state_(std::move(state)),
      metering_(std::move(metering)) {
  if (metering_.meter) {
    add_quota_notice(plan_, metering_.meter->quota_notice_for(metering_.user_id, model_, plan_));
  }
}

std::chrono::milliseconds ReplyPlayer::pause_before_next(std::chrono::milliseconds pace) const {
  // A pace of 10 ms gives 200, raised to the 300 ms floor; 50 ms gives 1000.
  if (state_.starts_with("waiting_for_")) return std::max(pace * 20, kMinimumAttentionPause);
  return pace;
}

bool ReplyPlayer::step(ReplyOutlet& outlet) {
  if (at_end()) return false;
  const auto& step = plan_.steps[next_++];
  if (step.kind == ReplyStep::Kind::kChatEvent) {
    const auto type = step.event.value("type", "");
    if (type == "tool_use_start") tool_start_ = step.event;
    if (type == "tool_use_end") outlet.tool_ending(tool_start_, step.event);
    outlet.chat_event(step.event);
    reply_.apply(step.event, system_now_ms());
  } else if (is_terminal_state(step.state)) {
    if (metering_.meter && provider_answered(plan_))
      metering_.meter->meter_reply(metering_.user_id, model_, plan_);
    const std::string from = std::exchange(state_, step.state);
    outlet.finished(from, step, reply_, plan_);
    // Steps planned after a terminal state are dropped, and at_end holds from here on.
    next_ = plan_.steps.size();
    return false;
  } else {
    outlet.state_changed(state_, step);
    state_ = step.state;
  }
  return !at_end();
}

}  // namespace tavrin::service

/*
 * Connects an assistant's reply to the plan allowance: it works out whether the reply's cost
 * crosses a threshold, places the notice among the reply's events and stores a record for each
 * model call. quota_notice_for adds the reply's cost to the use already stored, so it has to run
 * before meter_reply records that reply, or the cost would count twice.
 */
#include "billing/usage_meter.h"

#include <algorithm>

#include "billing/billing.h"

namespace tavrin::service {

void add_quota_notice(ReplyPlan& plan, std::optional<nlohmann::json> notice) {
  if (!notice) return;
  auto& steps = plan.steps;
  const auto is_event = [](const ReplyStep& step, const char* type) {
    return step.kind == ReplyStep::Kind::kChatEvent && step.event.value("type", "") == type;
  };
  if (std::any_of(steps.begin(), steps.end(),
                  [&](const ReplyStep& s) { return is_event(s, "quota_notice"); }))
    return;
  const auto done =
      std::find_if(steps.begin(), steps.end(), [&](const ReplyStep& s) { return is_event(s, "done"); });
  // Without a done event there is no place for the notice, and the reply stays as it was.
  if (done == steps.end()) return;
  steps.insert(done, ReplyStep{ReplyStep::Kind::kChatEvent, std::move(*notice), {}, {}});
}

bool provider_answered(const ReplyPlan& plan) {
  return std::none_of(plan.steps.begin(), plan.steps.end(), [](const ReplyStep& step) {
    return step.kind == ReplyStep::Kind::kStateChange && step.reason == "provider_unavailable";
  });
}

bool UsageMeter::on_own_key(const std::string& user_id, const ModelInfo& model) {
  return keys_.active_source(user_id) == model.provider;
}

std::optional<nlohmann::json> UsageMeter::quota_notice_for(const std::string& user_id, const ModelInfo& model,
                                                           const ReplyPlan& plan) {
  // A reply on the user's own key takes nothing from the allowance, so it can cross no threshold.
  if (on_own_key(user_id, model)) return std::nullopt;
  const auto period = billing_period(clock_());
  const double before = usage_.plan_cost_between(user_id, period.start_ms, period.end_ms);
  return quota_notice(before, before + plan.cost_usd, plan_or_free(settings_.settings(user_id).plan_id));
}

void UsageMeter::meter_reply(const std::string& user_id, const ModelInfo& model, const ReplyPlan& plan) {
  // Looked up once, so that all calls of one reply are marked alike.
  const bool own_key = on_own_key(user_id, model);
  for (size_t i = 0; i < plan.call_usage.size(); ++i) {
    // Three entries become consult, consult, chat; a single one is chat, and none records nothing.
    const bool last = i + 1 == plan.call_usage.size();
    MeteredCall call;
    call.model = std::string(model.id);
    call.provider = std::string(model.provider);
    call.subsystem = last ? "chat" : "consult";
    call.workload = "interactive";
    call.tokens = plan.call_usage[i];
    call.cost_usd = cost_usd(model, call.tokens);
    call.own_key = own_key;
    usage_.record(user_id, std::move(call));
  }
}

}  // namespace tavrin::service

/*
 * Works out what a user's spending means against a plan, from values the caller passes in.
 * Included credits become a dollar limit at one rate, and the usage state, the summary and the
 * quota notices all measure against that limit, so a change to the plan table moves all three. The
 * summary drops calls made on the user's own key before it asks for the state, while a notice
 * compares the use before and after one reply.
 */
#include "billing/billing.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>

#include "storage/clock.h"

namespace tavrin::service {
namespace {

// The free plan must stay first, since plan_or_free falls back to element 0. A plan without an
// overage price goes to "over" once its allowance is used.
constexpr std::array kPlans = {
    Plan{"free", "Free", 0, "Everything you need to try Tavrin.", 5000, std::nullopt, false},
    Plan{"pro", "Pro", 20, "For daily use: ten times the free allowance, overage billed past it.", 50000,
         0.001, true},
    Plan{"team", "Team", 60, "For heavy use across many machines.", 200000, 0.001, true},
};

// The free plan's 5000 credits give 5 dollars, Pro's 50000 give 50.
double limit_usd(const Plan& plan) {
  return static_cast<double>(plan.included_credits) / kCreditsPerUsd;
}

}  // namespace

std::span<const Plan> plan_catalog() {
  return kPlans;
}

// Ids match exactly, case included. The pointer leads into the static table, so it stays valid for
// the life of the program; null means an unknown id.
const Plan* find_plan(std::string_view id) {
  for (const auto& plan : kPlans) {
    if (plan.id == id) return &plan;
  }
  return nullptr;
}

const Plan& plan_or_free(std::string_view id) {
  const Plan* plan = find_plan(id);
  return plan ? *plan : kPlans[0];
}

BillingPeriod billing_period(int64_t now_ms) {
  using namespace std::chrono;
  const auto today = year_month_day(floor<days>(sys_time<milliseconds>(milliseconds(now_ms))));
  const auto first = today.year() / today.month() / 1;
  // Month arithmetic carries into the next year: a moment in December 2024 gets 1 January 2025 as
  // its end, which is also the start of the next period.
  const auto next = year_month(today.year(), today.month()) + months(1);
  const auto ms = [](year_month_day date) {
    return duration_cast<milliseconds>(sys_days(date).time_since_epoch()).count();
  };
  return {ms(first), ms(next / 1)};
}

std::string usage_state(double used_usd, const Plan& plan, std::optional<int64_t> soft_cap_credits) {
  const double limit = limit_usd(plan);
  // A plan with no allowance counts as fully used, which also avoids a division by zero.
  const double fraction = limit > 0 ? used_usd / limit : 1;
  if (fraction < kWarnFraction) return "ok";
  if (fraction < 1) return "warn";
  // The cap is on total use, not on the overage alone. On Pro with 60 dollars used, a cap of 60000
  // credits is reached (60 * 1000) and gives "over"; no cap gives "overage". A cap below the
  // allowance has no effect until the allowance is gone, because the returns above come first.
  const bool capped = soft_cap_credits && used_usd * kCreditsPerUsd >= static_cast<double>(*soft_cap_credits);
  return plan.overage_usd_per_credit && !capped ? "overage" : "over";
}

nlohmann::json billing_summary(const BillingInput& input) {
  const Plan& plan = input.plan;
  double used = 0;
  int64_t calls = 0;
  int64_t input_tokens = 0;
  int64_t cached = 0;
  std::map<std::string, std::pair<int64_t, double>> by_model;
  for (const auto& call : input.calls) {
    if (call.own_key) continue;
    used += call.cost_usd;
    ++calls;
    // Cached tokens belong in the total, so that the hit rate is a share of all input: 100 plain,
    // 300 read from cache and 100 written give 300 / 500 = 0.6.
    input_tokens += call.tokens.input + call.tokens.cache_read + call.tokens.cache_write;
    cached += call.tokens.cache_read;
    auto& model = by_model[call.model];
    ++model.first;
    model.second += call.cost_usd;
  }
  const double limit = limit_usd(plan);
  const std::string state = usage_state(used, plan, input.soft_cap_credits);
  auto models = nlohmann::json::array();
  for (const auto& [model, figures] : by_model)
    models.push_back({{"model", model}, {"calls", figures.first}, {"costUsd", figures.second}});
  // The map delivers models by name, and the stable sort keeps that order among equal costs.
  std::stable_sort(models.begin(), models.end(),
                   [](const auto& a, const auto& b) { return a["costUsd"] > b["costUsd"]; });
  auto catalog = nlohmann::json::array();
  for (const auto& offered : kPlans) {
    catalog.push_back({{"id", offered.id},
                       {"name", offered.name},
                       {"priceUsd", offered.price_usd},
                       {"blurb", offered.blurb},
                       {"includedCredits", offered.included_credits},
                       {"purchasable", offered.purchasable}});
  }
  const std::string period_end = iso8601(input.period.end_ms);
  // Optionals without a value go out as JSON null. On Pro with no cap, 55 dollars used give a
  // fraction of 1.1, the state "overage" and an overageUsd of 5.
  return {
      {"plan",
       {{"id", plan.id},
        {"name", plan.name},
        {"priceUsd", plan.price_usd},
        {"blurb", plan.blurb},
        {"overageUsdPerCredit",
         plan.overage_usd_per_credit ? nlohmann::json(*plan.overage_usd_per_credit) : nlohmann::json()}}},
      {"subscription",
       {{"status", "active"},
        {"cancelAtPeriodEnd", false},
        {"currentPeriodEnd", period_end},
        {"hasBillingAccount", input.has_billing_account}}},
      {"usage",
       {{"usedUsd", used},
        {"limitUsd", limit},
        {"periodEnd", period_end},
        {"fraction", limit > 0 ? used / limit : 0.0},
        {"state", state},
        {"overageUsd", state == "overage" ? std::max(0.0, used - limit) : 0.0},
        {"calls", calls},
        {"cacheHitRate",
         input_tokens > 0 ? static_cast<double>(cached) / static_cast<double>(input_tokens) : 0.0},
        {"byModel", models}}},
      {"softCapCredits", input.soft_cap_credits ? nlohmann::json(*input.soft_cap_credits) : nlohmann::json()},
      {"configured", input.configured},
      {"catalog", catalog}};
}

std::optional<nlohmann::json> quota_notice(double before_usd, double after_usd, const Plan& plan) {
  const double limit = limit_usd(plan);
  if (limit <= 0) return std::nullopt;
  // Tested before the 80 % mark, so a reply that jumps from 70 % to 105 % gives this notice alone.
  // Being below before and at or above after means that later replies do not repeat it.
  if (before_usd < limit && after_usd >= limit) {
    return nlohmann::json{{"type", "quota_notice"},
                          {"level", "warning"},
                          {"message",
                           "You have used all of this month’s allowance. Replies now use the cheapest model "
                           "until it renews."},
                          {"degraded", true}};
  }
  if (before_usd < limit * kWarnFraction && after_usd >= limit * kWarnFraction) {
    // Rounded down, so use of 99.6 % reads as 99 and the text never claims a full allowance early.
    const int percent = static_cast<int>(std::floor(after_usd / limit * 100));
    return nlohmann::json{
        {"type", "quota_notice"},
        {"level", "info"},
        {"message", "You have used " + std::to_string(percent) + "% of this month’s allowance."},
        {"degraded", false}};
  }
  return std::nullopt;
}

}  // namespace tavrin::service

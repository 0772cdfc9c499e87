// Plans, the monthly allowance and what the user's use of it means: the usage state, the billing summary
// and the quota notices the assistant sends when use crosses 80 % and 100 %. Pure functions.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "billing/usage_store.h"

namespace tavrin::service {

struct Plan {
  std::string_view id;
  std::string_view name;
  double price_usd;
  std::string_view blurb;
  int64_t included_credits;  // 1000 credits are one dollar
  std::optional<double> overage_usd_per_credit;
  bool purchasable;
};

inline constexpr double kCreditsPerUsd = 1000;
inline constexpr double kWarnFraction = 0.8;

std::span<const Plan> plan_catalog();
// The free plan for an unknown id, so an old setting never breaks billing.
const Plan& plan_or_free(std::string_view id);
const Plan* find_plan(std::string_view id);

// The calendar month (UTC) that holds now_ms: [start, end).
struct BillingPeriod {
  int64_t start_ms;
  int64_t end_ms;
};
BillingPeriod billing_period(int64_t now_ms);

// "ok" below 80 %, "warn" below 100 %, then "overage" when the plan bills overage and the spending cap (if
// any) is not reached, else "over".
std::string usage_state(double used_usd, const Plan& plan, std::optional<int64_t> soft_cap_credits);

struct BillingInput {
  const Plan& plan;
  BillingPeriod period;
  std::vector<MeteredCall> calls;  // of the period
  std::optional<int64_t> soft_cap_credits;
  bool has_billing_account = false;
  bool configured = true;
};
nlohmann::json billing_summary(const BillingInput& input);

// The notice for a call that takes plan use from before_usd to after_usd, when it crosses 80 % or 100 %.
std::optional<nlohmann::json> quota_notice(double before_usd, double after_usd, const Plan& plan);

}  // namespace tavrin::service

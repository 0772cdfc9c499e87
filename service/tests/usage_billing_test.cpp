// The usage report's periods and buckets in the user's local calendar, and the billing states and quota
// notices by fraction of the allowance, with a fixed clock.
#include <gtest/gtest.h>

#include "billing/billing.h"
#include "billing/usage_report.h"
#include "storage/clock.h"

namespace tavrin::service {
namespace {

// A malformed time is recorded as a test failure and then counts as 0, the epoch, so the caller
// carries on.
int64_t at(const char* text) {
  const auto ms = parse_iso8601(text);
  EXPECT_TRUE(ms) << text;
  return ms.value_or(0);
}

// Wednesday 11 March 2026, 10:00 UTC.
const int64_t kNow = at("2026-03-11T10:00:00.000Z");

// Builds a chat call with fixed token counts, so that tests vary only time, cost, model and whose
// key paid. The id comes from the time alone: two calls at the same time share it.
MeteredCall call_at(const char* when, double cost, const char* model = "sonnet", bool own_key = false) {
  MeteredCall call;
  call.id = std::string("use_") + when;
  call.occurred_ms = at(when);
  call.model = model;
  call.provider = "anthropic";
  call.subsystem = "chat";
  call.workload = "interactive";
  call.tokens = {100, 10, 50, 0};
  call.cost_usd = cost;
  call.own_key = own_key;
  return call;
}

TEST(UsageReport, EachRangeStartsAtLocalMidnightAndBucketsByTheLocalCalendar) {
  const struct {
    const char* range;
    int offset;  // minutes to add to local time to get UTC
    const char* since;
    const char* bucket;
    const char* key_of_late_call;  // a call at 23:30 UTC on 10 March
  } cases[] = {
      {"today", -60, "2026-03-10T23:00:00.000Z", "hour", "2026-03-11T00"},
      {"today", 0, "2026-03-11T00:00:00.000Z", "hour", nullptr},
      {"7d", -60, "2026-03-04T23:00:00.000Z", "day", "2026-03-11"},
      {"7d", 300, "2026-03-05T05:00:00.000Z", "day", "2026-03-10"},
      {"30d", 0, "2026-02-10T00:00:00.000Z", "day", "2026-03-10"},
      {"12m", -60, "2025-03-31T23:00:00.000Z", "month", "2026-03"},
      {"12m", 0, "2025-04-01T00:00:00.000Z", "month", "2026-03"},
      {"all", 0, "1970-01-01T00:00:00.000Z", "month", "2026-03"},
  };
  // The longer ranges count the current day or month as one of theirs: 7d runs from 5 to 11 March,
  // 30d from 10 February, and 12m from 1 April 2025 to March 2026.
  for (const auto& c : cases) {
    const int64_t since = default_since(c.range, kNow, c.offset);
    EXPECT_EQ(iso8601(since), c.since) << c.range << " " << c.offset;
    const std::vector<MeteredCall> calls = {call_at("2026-03-10T23:30:00.000Z", 0.5),
                                            call_at("2026-03-11T09:00:00.000Z", 0.25)};
    std::vector<MeteredCall> in_period;
    for (const auto& call : calls) {
      // The period's start is applied here, before the report is built; a call exactly at the
      // start belongs to the period.
      if (call.occurred_ms >= since) in_period.push_back(call);
    }
    const auto report = usage_report({c.range, since, kNow, c.offset}, in_period);
    EXPECT_EQ(report["bucket"], c.bucket) << c.range;
    EXPECT_EQ(report["periodStart"], c.since);
    EXPECT_EQ(report["periodEnd"], "2026-03-11T10:00:00.000Z");
    if (c.key_of_late_call) {
      ASSERT_FALSE(report["timeline"].empty()) << c.range;
      // The first bucket is that of the earliest call, not of the period's start: for 30d the
      // period begins on 10 February, yet the timeline opens with 10 March. Stretches without
      // calls before it get no bucket.
      EXPECT_EQ(report["timeline"][0]["key"], c.key_of_late_call) << c.range << " " << c.offset;
    } else {
      EXPECT_EQ(report["timeline"].size(), 1u) << "the late call lies before local midnight";
    }
    double sum = 0;
    for (const auto& bucket : report["timeline"]) sum += bucket["costUsd"].get<double>();
    EXPECT_DOUBLE_EQ(report["total"]["costUsd"].get<double>(), sum) << c.range;
  }
}

TEST(UsageReport, BucketStartsAreLocalBoundariesAndOwnKeyCallsAreNotTavrinCost) {
  const std::vector<MeteredCall> calls = {call_at("2026-03-11T08:10:00.000Z", 1.0),
                                          call_at("2026-03-11T08:25:00.000Z", 2.0, "opus", true)};
  const auto report = usage_report({"today", default_since("today", kNow, 330), kNow, 330}, calls);
  ASSERT_EQ(report["timeline"].size(), 1u) << "both calls fall in the same local hour";
  // 08:10 UTC is 02:40 local five and a half hours west of UTC; that local hour began at 07:30 UTC.
  EXPECT_EQ(report["timeline"][0]["start"], "2026-03-11T07:30:00.000Z");
  EXPECT_EQ(report["timeline"][0]["key"], "2026-03-11T02");
  // The total cost counts both calls, 1.0 + 2.0, while the Tavrin cost leaves out the 2.0 paid
  // with the user's own key.
  EXPECT_DOUBLE_EQ(report["total"]["costUsd"].get<double>(), 3.0);
  EXPECT_DOUBLE_EQ(report["total"]["tavrinCostUsd"].get<double>(), 1.0);
  ASSERT_EQ(report["byModel"].size(), 2u);
  EXPECT_EQ(report["byModel"][0]["key"], "opus") << "the costliest first";
  // Models are ranked by full cost, so opus leads with 2.0 although nothing of it is chargeable.
  EXPECT_DOUBLE_EQ(report["byModel"][0]["chargeableCostUsd"].get<double>(), 0.0);
  EXPECT_EQ(report["bySource"][0]["key"], "unattributed");
  ASSERT_EQ(report["recent"].size(), 2u);
  EXPECT_EQ(report["recent"][0]["model"], "opus") << "newest first";
  EXPECT_EQ(report["recent"][0]["billable"], false);
}

// Sydney: daylight time (UTC+11) ends on 5 April 2026 and starts again on 4 October 2026. A call is
// placed by the offset in effect when it happened, not by the one the report was asked in.
TEST(UsageReport, CallsFollowTheOffsetOfTheirOwnTimeAcrossClockChanges) {
  // Each pair is a UTC instant and the offset that holds from then until the next pair. The second
  // one, 16:00 UTC on 4 April, is 03:00 local, when the clocks go back to 02:00.
  const std::vector<OffsetChange> sydney{{at("2025-12-31T13:00:00Z"), -660},
                                         {at("2026-04-04T16:00:00Z"), -600},
                                         {at("2026-10-03T16:00:00Z"), -660}};
  struct Case {
    const char* range;
    std::vector<MeteredCall> calls;
    std::vector<std::pair<std::string, std::string>> buckets;  // key, start
  };
  // The month ends tell the offsets apart. 13:30 UTC on 30 April is 23:30 local at UTC+10, still
  // April, but would be 1 May at UTC+11. 13:30 UTC on 31 October is 00:30 on 1 November at UTC+11,
  // but would be October at UTC+10. The bucket starts shift likewise: May begins at 14:00 UTC,
  // April and November at 13:00.
  const Case cases[] = {
      {"12m",
       {call_at("2026-04-04T15:30:00Z", 0.25), call_at("2026-04-30T13:30:00Z", 1.11),
        call_at("2026-05-01T14:30:00Z", 2.0), call_at("2026-10-31T13:30:00Z", 0.5)},
       {{"2026-04", "2026-03-31T13:00:00.000Z"},
        {"2026-05", "2026-04-30T14:00:00.000Z"},
        {"2026-11", "2026-10-31T13:00:00.000Z"}}},
      // The hour repeated when the clocks go back is one local hour: one bucket.
      {"today",
       {call_at("2026-04-04T15:30:00Z", 1.0), call_at("2026-04-04T16:30:00Z", 2.0)},
       {{"2026-04-05T02", "2026-04-04T15:00:00.000Z"}}},
  };
  for (const Case& c : cases) {
    // Both cases use the same long period; the range name only sets the bucket size, so "today"
    // gives hours here. In that case 15:30 UTC at UTC+11 and 16:30 UTC at UTC+10 are both 02:30
    // local, and the shared bucket starts with the first pass, at 15:00 UTC.
    UsagePeriod period{c.range, at("2025-12-31T13:00:00Z"), at("2026-12-10T00:00:00Z"), -660, sydney};
    const auto report = usage_report(period, c.calls);
    ASSERT_EQ(report["timeline"].size(), c.buckets.size()) << c.range << report["timeline"].dump();
    double sum = 0;
    for (std::size_t i = 0; i < c.buckets.size(); ++i) {
      EXPECT_EQ(report["timeline"][i]["key"], c.buckets[i].first) << c.range;
      EXPECT_EQ(report["timeline"][i]["start"], c.buckets[i].second) << c.range;
      sum += report["timeline"][i]["costUsd"].get<double>();
    }
    // A tolerance is needed because 1.11 has no exact binary form and the two sums may add in a
    // different order.
    EXPECT_NEAR(sum, report["total"]["costUsd"].get<double>(), 1e-9) << c.range;
  }
}

// The text is a comma-separated list of instant:offset pairs with strictly rising instants, so a
// repeated one is refused. Instants before the epoch are allowed. An offset of 900 minutes, 15
// hours, is out of range. Blanks, a trailing comma and leftover text refuse the whole list, and
// empty text is an error, not an empty list.
TEST(UsageReport, OffsetChangesMustBeAscendingPairsWithinRange) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {{"0:-660", true},
               {"1000:-660,2000:-600", true},
               {"-5000:60,0:0", true},
               {"2000:-600,1000:-660", false},
               {"1000:-660,1000:-600", false},
               {"1000:900", false},
               {"1000", false},
               {"1000:-660,", false},
               {"1000:-660;drop", false},
               {"", false},
               {"1000: -660", false}};
  for (const auto& c : cases) EXPECT_EQ(parse_offset_changes(c.text).has_value(), c.valid) << c.text;
}

// The fraction is optional but the closing Z is not: a numeric offset is refused rather than
// converted. Impossible dates such as 30 February and hour 24 are not rolled over to the next day,
// and text after the Z is not ignored.
TEST(UsageReport, OnlyWholeUtcTimesAreAccepted) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {{"2026-03-01T00:00:00.000Z", true},
               {"2026-03-01T00:00:00Z", true},
               {"2026-02-30T00:00:00Z", false},
               {"2026-03-01T24:00:00Z", false},
               {"2026-03-01T00:00:00+01:00", false},
               {"2026-03-01", false},
               {"", false},
               {"2026-03-01T00:00:00.000Zjunk", false}};
  for (const auto& c : cases) EXPECT_EQ(parse_iso8601(c.text).has_value(), c.valid) << c.text;
}

// Warning starts at exactly 0.8 and the limit is reached at exactly 1.0. Past that, free is over
// while pro goes into overage, until its cap is reached: at 1.2 a cap of 100'000 still leaves
// overage, one of 55'000 gives over. A cap not yet reached leaves the warning at 0.85 as it is.
TEST(Billing, TheStateFollowsTheFractionThePlanAndTheCap) {
  const Plan& free = plan_or_free("free");
  const Plan& pro = plan_or_free("pro");
  const struct {
    const Plan* plan;
    double fraction;
    std::optional<int64_t> cap;
    const char* state;
  } cases[] = {
      {&free, 0, std::nullopt, "ok"},       {&free, 0.79, std::nullopt, "ok"},
      {&free, 0.8, std::nullopt, "warn"},   {&free, 0.99, std::nullopt, "warn"},
      {&free, 1.0, std::nullopt, "over"},   {&free, 1.5, std::nullopt, "over"},
      {&pro, 1.2, std::nullopt, "overage"}, {&pro, 1.2, 100'000, "overage"},
      {&pro, 1.2, 55'000, "over"},          {&pro, 0.85, 55'000, "warn"},
  };
  for (const auto& c : cases) {
    // The allowance is converted from credits to dollars, the unit of a call's cost. For the free
    // plan's $5, a fraction of 0.8 means $4 used.
    const double limit = static_cast<double>(c.plan->included_credits) / kCreditsPerUsd;
    const double used = c.fraction * limit;
    EXPECT_EQ(usage_state(used, *c.plan, c.cap), c.state) << c.plan->id << " " << c.fraction;

    // The billing period around 11 March ends on 1 April, so the call on 5 March lies inside it.
    BillingInput input{*c.plan, billing_period(kNow), {}, c.cap};
    MeteredCall call = call_at("2026-03-05T00:00:00Z", used);
    input.calls.push_back(call);
    call.own_key = true;  // paid with the user's key: not part of the allowance
    input.calls.push_back(call);
    const auto summary = billing_summary(input);
    EXPECT_EQ(summary["usage"]["state"], c.state);
    EXPECT_NEAR(summary["usage"]["fraction"].get<double>(), c.fraction, 1e-9);
    // Two calls went in, but the one on the user's own key is left out of the count as well as of
    // the fraction.
    EXPECT_EQ(summary["usage"]["calls"], 1);
    EXPECT_EQ(summary["usage"]["periodEnd"], "2026-04-01T00:00:00.000Z");
    // An overage amount goes with the overage state alone: free at 1.5 and pro stopped by its cap
    // are past the allowance and still show none.
    EXPECT_EQ(summary["usage"]["overageUsd"].get<double>() > 0, std::string(c.state) == "overage");
  }
}

TEST(Billing, TheAssistantNoticesEightyAndOneHundredPercentOnceEach) {
  const Plan& free = plan_or_free("free");  // $5 allowance
  const struct {
    double before;
    double after;
    const char* level;
  } cases[] = {{0, 3.9, nullptr},     {3.9, 4.0, "info"},  {4.0, 4.5, nullptr},
               {4.5, 5.0, "warning"}, {5.0, 6.0, nullptr}, {3.0, 5.5, "warning"}};
  for (const auto& c : cases) {
    const auto notice = quota_notice(c.before, c.after, free);
    EXPECT_EQ(notice.has_value(), c.level != nullptr) << c.before << "→" << c.after;
    if (notice && c.level) {
      EXPECT_EQ((*notice)["level"], c.level);
      EXPECT_EQ((*notice)["type"], "quota_notice");
    }
  }
}

}  // namespace
}  // namespace tavrin::service

// The usage report of one period, built from metered calls: a timeline in the user's local calendar, the
// totals, five breakdowns and the latest calls. Pure functions.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "billing/usage_store.h"

namespace tavrin::service {

// From `at_ms` on, the user's clock is `offset_minutes` from UTC (a daylight-saving change).
struct OffsetChange {
  int64_t at_ms = 0;
  int offset_minutes = 0;
};

struct UsagePeriod {
  std::string range;       // today, 7d, 30d, 12m or all
  int64_t since_ms = 0;    // start of the period
  int64_t until_ms = 0;    // now
  int offset_minutes = 0;  // minutes to add to local time to get UTC (-60 one hour east of UTC)
  // The user's offsets through the period, ascending; empty when the client sent only one. A call is
  // placed in the local hour, day or month of the offset in effect when it happened.
  std::vector<OffsetChange> offset_changes = {};
};

inline constexpr size_t kMaxOffsetChanges = 400;
inline constexpr int kMaxOffsetMinutes = 840;

// "ms:offset" pairs joined by commas, at ascending times, each offset within ±840 minutes; nothing
// for anything else.
std::optional<std::vector<OffsetChange>> parse_offset_changes(std::string_view text);

inline constexpr size_t kRecentCalls = 20;

bool is_usage_range(std::string_view range);
// "hour" for today, "month" for 12m and all, else "day".
std::string bucket_for_range(std::string_view range);
// The start of the period when the client sends none: local midnight today, 6 or 29 days before it, the
// first of the month 11 months back, or the epoch.
int64_t default_since(std::string_view range, int64_t now_ms, int offset_minutes);

// 2026-03-01T09:05:07Z or with milliseconds; nothing for anything else.
std::optional<int64_t> parse_iso8601(std::string_view text);

nlohmann::json usage_report(const UsagePeriod& period, const std::vector<MeteredCall>& calls);

}  // namespace tavrin::service

/*
 * Builds the usage report: it sorts metered calls into hours, days or months of the user's local
 * calendar, sums them in total and by attribute, and lists the latest. Moments stay in UTC
 * milliseconds; for calendar work they are shifted to local time, rounded down and shifted back,
 * with an offset that may change within the period. The range sets both the bucket width and the
 * default start. Offset changes must be in ascending order, which their parser enforces, and the
 * recent list takes its order from that of the calls.
 */
#include "billing/usage_report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "storage/clock.h"

namespace tavrin::service {
namespace {

using std::chrono::days;
using std::chrono::milliseconds;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr int64_t kMinuteMs = 60'000;
constexpr int64_t kHourMs = 60 * kMinuteMs;
constexpr int64_t kDayMs = 24 * kHourMs;

// Plain division rounds toward zero, which would put moments before 1970 on the wrong day: -1 /
// kDayMs is 0, but the floor is -1, the last day of 1969. Exact multiples need no correction.
int64_t floor_div(int64_t value, int64_t by) {
  return value / by - ((value % by != 0) && ((value < 0) != (by < 0)));
}

year_month_day civil(int64_t ms) {
  return year_month_day(sys_days(days(floor_div(ms, kDayMs))));
}

// Midnight at the start of the date. For a local date the result is on the local scale and still
// has to go through to_utc.
int64_t ms_of(year_month_day date) {
  return static_cast<int64_t>(sys_days(date).time_since_epoch().count()) * kDayMs;
}

// Local time of the user, as milliseconds on a UTC-like scale.
int64_t to_local(int64_t utc_ms, int offset_minutes) {
  // The offset is what must be added to local time to reach UTC, so places west of Greenwich have
  // positive ones: at 300, 12:00 UTC is 07:00 local, and at -60 it is 13:00.
  return utc_ms - int64_t{offset_minutes} * kMinuteMs;
}
int64_t to_utc(int64_t local_ms, int offset_minutes) {
  return local_ms + int64_t{offset_minutes} * kMinuteMs;
}

struct Bucket {
  std::string key;
  int64_t start_ms;  // UTC
};

// The offset in effect at a moment: the last change at or before it, else the first one given.
int offset_at(const UsagePeriod& period, int64_t utc_ms) {
  const auto& changes = period.offset_changes;
  if (changes.empty()) return period.offset_minutes;
  // Finds the first change later than the moment, so the one before it is in force. With changes
  // at 100 and 200, moment 150 takes the first, 200 the second, and 50 falls back to the first.
  auto after = std::upper_bound(changes.begin(), changes.end(), utc_ms,
                                [](int64_t at, const OffsetChange& change) { return at < change.at_ms; });
  return after == changes.begin() ? changes.front().offset_minutes : std::prev(after)->offset_minutes;
}

// The moment a local time stands for; the offset is taken at that moment, not at the call.
int64_t local_to_utc(const UsagePeriod& period, int64_t local_ms, int64_t near_utc_ms) {
  // The first guess uses the offset at the call, the second the offset at the guess. Say the
  // offset goes from 300 to 240 at 07:00 UTC and a call comes at 12:00 UTC: local midnight is
  // first taken as 04:00 UTC, where 300 still holds, so the day really starts at 05:00 UTC.
  int64_t utc = to_utc(local_ms, offset_at(period, near_utc_ms));
  return to_utc(local_ms, offset_at(period, utc));
}

Bucket bucket_of(int64_t utc_ms, std::string_view width, const UsagePeriod& period) {
  const int64_t local = to_local(utc_ms, offset_at(period, utc_ms));
  const auto date = civil(local);
  char key[32];
  const int y = static_cast<int>(date.year());
  const unsigned m = static_cast<unsigned>(date.month());
  const unsigned d = static_cast<unsigned>(date.day());
  if (width == "hour") {
    // Rounded down on the local scale, so zones with half-hour offsets get whole local hours too.
    // A local time of 14:37 starts at 14:00, and its distance from midnight gives the T14 in the
    // key.
    const int64_t start = floor_div(local, kHourMs) * kHourMs;
    std::snprintf(key, sizeof key, "%04d-%02u-%02uT%02d", y, m, d,
                  static_cast<int>((start - ms_of(date)) / kHourMs));
    return {key, local_to_utc(period, start, utc_ms)};
  }
  if (width == "month") {
    std::snprintf(key, sizeof key, "%04d-%02u", y, m);
    return {key, local_to_utc(period, ms_of(date.year() / date.month() / 1), utc_ms)};
  }
  std::snprintf(key, sizeof key, "%04d-%02u-%02u", y, m, d);
  return {key, local_to_utc(period, ms_of(date), utc_ms)};
}

struct Sums {
  int64_t calls = 0;
  TokenCounts tokens;
  double cost = 0;
  // The part of cost that did not run on the user's own key.
  double tavrin_cost = 0;

  void add(const MeteredCall& call) {
    ++calls;
    tokens.input += call.tokens.input;
    tokens.output += call.tokens.output;
    tokens.cache_read += call.tokens.cache_read;
    tokens.cache_write += call.tokens.cache_write;
    cost += call.cost_usd;
    if (!call.own_key) tavrin_cost += call.cost_usd;
  }
  nlohmann::json figures() const {
    return {{"calls", calls},
            {"inputTokens", tokens.input},
            {"outputTokens", tokens.output},
            {"cacheReadTokens", tokens.cache_read},
            {"cacheWriteTokens", tokens.cache_write},
            {"costUsd", cost},
            {"tavrinCostUsd", tavrin_cost},
            // What counts toward the plan is what Tavrin paid for.
            {"chargeableCostUsd", tavrin_cost}};
  }
};

// Groups the calls by the text key_of returns, dearest group first. The map yields keys in order
// and the stable sort keeps that order for equal costs. key_of is a plain function pointer, so a
// lambda passed here cannot capture.
nlohmann::json breakdown(const std::vector<MeteredCall>& calls, std::string (*key_of)(const MeteredCall&)) {
  std::map<std::string, Sums> groups;
  for (const auto& call : calls) groups[key_of(call)].add(call);
  std::vector<std::pair<std::string, Sums>> rows(groups.begin(), groups.end());
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.second.cost > b.second.cost; });
  auto out = nlohmann::json::array();
  for (const auto& [key, sums] : rows) {
    auto row = sums.figures();
    // figures() gives the same amount under two names; rows keep chargeableCostUsd, while the
    // totals keep tavrinCostUsd.
    row.erase("tavrinCostUsd");
    row["key"] = key;
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

bool is_usage_range(std::string_view range) {
  return range == "today" || range == "7d" || range == "30d" || range == "12m" || range == "all";
}

// Any other text gets days, so is_usage_range has to vet the range first.
std::string bucket_for_range(std::string_view range) {
  if (range == "today") return "hour";
  if (range == "12m" || range == "all") return "month";
  return "day";
}

int64_t default_since(std::string_view range, int64_t now_ms, int offset_minutes) {
  const auto today = civil(to_local(now_ms, offset_minutes));
  const int64_t midnight = ms_of(today);
  if (range == "today") return to_utc(midnight, offset_minutes);
  // Today counts as one of the days, so seven days start at the midnight six days back, and thirty
  // at the one 29 days back.
  if (range == "7d") return to_utc(midnight - 6 * kDayMs, offset_minutes);
  if (range == "30d") return to_utc(midnight - 29 * kDayMs, offset_minutes);
  if (range == "12m") {
    // Eleven whole months plus the current one: in March 2025 the period starts on 1 April 2024.
    const auto month = std::chrono::year_month(today.year(), today.month()) - std::chrono::months(11);
    return to_utc(ms_of(month / 1), offset_minutes);
  }
  // The range "all" starts at the Unix epoch.
  return 0;
}

std::optional<int64_t> parse_iso8601(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  const std::string owned(text.substr(0, 40));
  int consumed = 0;
  // %n stores how much was read and is not counted in the result. Asking for 19 characters forces
  // full width, so "2025-3-9T07:30:00Z" is refused although all six numbers can be read.
  if (std::sscanf(owned.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6 ||
      consumed != 19)
    return std::nullopt;
  std::string_view rest = std::string_view(owned).substr(19);
  if (rest.starts_with('.')) {
    // A fraction needs three digits and something after them. ".250Z" leaves "Z" and passes; ".5Z"
    // is too short, and ".2505Z" leaves "5Z", which the check below refuses.
    if (rest.size() < 5 || std::sscanf(std::string(rest.substr(1, 3)).c_str(), "%3d", &ms) != 1)
      return std::nullopt;
    rest.remove_prefix(4);
  }
  if (rest != "Z") return std::nullopt;
  const year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                            std::chrono::day(static_cast<unsigned>(d))};
  // ok() refuses dates such as 30 February. A leap second written as 60 is refused too.
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return ms_of(date) + h * kHourMs + mi * kMinuteMs + s * 1000 + ms;
}

std::optional<std::vector<OffsetChange>> parse_offset_changes(std::string_view text) {
  std::vector<OffsetChange> changes;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string item(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    long long at = 0;
    int offset = 0;
    int consumed = 0;
    // sscanf would skip blanks and accept a plus sign, so those are looked for separately. The
    // length check catches trailing text: "1000:60x" reads 7 of its 8 characters.
    if (std::sscanf(item.c_str(), "%lld:%d%n", &at, &offset, &consumed) != 2 ||
        consumed != static_cast<int>(item.size()) || item.find_first_of(" +\t") != std::string::npos)
      return std::nullopt;
    if (std::abs(offset) > kMaxOffsetMinutes || changes.size() == kMaxOffsetChanges) return std::nullopt;
    // Strictly ascending, because offset_at searches this list by halves; a repeated moment would
    // leave two offsets for one time.
    if (!changes.empty() && at <= changes.back().at_ms) return std::nullopt;
    changes.push_back({at, offset});
    if (comma == std::string_view::npos) break;
    // A comma with nothing after it, as in "1000:60,", is an error and not the end of the list.
    if (text.empty()) return std::nullopt;
  }
  // Reached without an entry when the text was empty from the start.
  if (changes.empty()) return std::nullopt;
  return changes;
}

nlohmann::json usage_report(const UsagePeriod& period, const std::vector<MeteredCall>& calls) {
  const std::string width = bucket_for_range(period.range);
  // Keyed by the local calendar key: zero-padded, so its order is the time order, and calls of one
  // local hour, day or month always meet in one bucket (the hour repeated when clocks go back too).
  std::map<std::string, std::pair<int64_t, Sums>> timeline;
  Sums total;
  for (const auto& call : calls) {
    const auto bucket = bucket_of(call.occurred_ms, width, period);
    auto [slot, added] = timeline.try_emplace(bucket.key, bucket.start_ms, Sums{});
    // When clocks go back, the repeated hour has one key but two UTC starts an hour apart; the
    // earlier one is kept, whatever order the calls come in.
    slot->second.first = std::min(slot->second.first, bucket.start_ms);
    slot->second.second.add(call);
    total.add(call);
  }
  // Hours, days or months without a call get no entry, so gaps are left for the reader of the
  // report to fill.
  auto buckets = nlohmann::json::array();
  for (const auto& [key, slot] : timeline) {
    auto bucket = slot.second.figures();
    bucket["key"] = key;
    bucket["start"] = iso8601(slot.first);
    buckets.push_back(std::move(bucket));
  }
  auto recent = nlohmann::json::array();
  // Walks from the back, so the newest call comes first when the calls are in time order, and
  // stops at kRecentCalls.
  for (auto it = calls.rbegin(); it != calls.rend() && recent.size() < kRecentCalls; ++it) {
    recent.push_back({{"id", it->id},
                      {"subsystem", it->subsystem},
                      {"source", it->source ? nlohmann::json(*it->source) : nlohmann::json(nullptr)},
                      {"workload", it->workload},
                      {"occurredAt", iso8601(it->occurred_ms)},
                      {"model", it->model},
                      {"inputTokens", it->tokens.input},
                      {"outputTokens", it->tokens.output},
                      {"cacheReadTokens", it->tokens.cache_read},
                      {"cacheWriteTokens", it->tokens.cache_write},
                      {"billable", !it->own_key},
                      {"chargeable", !it->own_key},
                      {"costUsd", it->cost_usd}});
  }
  auto totals = total.figures();
  totals.erase("chargeableCostUsd");
  // The timeline, the totals and each breakdown sum the same calls, so their costs agree. Calls
  // without a source are gathered under "unattributed" in bySource but show null in the recent
  // list.
  return {
      {"bucket", width},
      {"periodStart", iso8601(period.since_ms)},
      {"periodEnd", iso8601(period.until_ms)},
      {"timeline", buckets},
      {"total", totals},
      {"byWorkload", breakdown(calls, [](const MeteredCall& c) { return c.workload; })},
      {"bySubsystem", breakdown(calls, [](const MeteredCall& c) { return c.subsystem; })},
      {"bySource", breakdown(calls, [](const MeteredCall& c) { return c.source.value_or("unattributed"); })},
      {"byModel", breakdown(calls, [](const MeteredCall& c) { return c.model; })},
      {"byProvider", breakdown(calls, [](const MeteredCall& c) { return c.provider; })},
      {"recent", recent}};
}

}  // namespace tavrin::service

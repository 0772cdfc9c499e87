/*
 * Checks one JSON frame at a time and returns the message of the first rule it breaks, or nothing.
 * Heartbeats and stream errors are settled first, because they carry afterSeq rather than seq and
 * data. Other types must be in the sequenced list, then pass the envelope check, then a check of
 * their data chosen by type. The small predicates test that a key exists before reading it, and
 * the later checks rely on exact_keys having run first. No state is kept between calls, so the
 * order of frames in a stream is not checked here.
 */
#include "frame_grammar.h"

#include <cmath>
#include <regex>
#include <set>

namespace tavrin::service::testing {
namespace {

using nlohmann::json;
using Keys = std::set<std::string>;

// This is 2^53 - 1, the end of the range in which a double holds every integer without two of them
// sharing a value.
constexpr double kMaxSafe = 9007199254740991.0;

const std::set<std::string> kRunStates = {
    "queued",    "running", "waiting_for_device", "waiting_for_approval", "waiting_for_input", "paused",
    "succeeded", "failed",  "cancelled"};
// The three waiting_for_ states share the one category "waiting", so nine run states map to seven
// categories.
const std::set<std::string> kCategories = {"queued",    "running", "waiting",  "paused",
                                           "succeeded", "failed",  "cancelled"};
const std::set<std::string> kReasonCodes = {"accepted",
                                            "execution_started",
                                            "queued_behind_run",
                                            "consumer_unavailable",
                                            "waiting_for_device",
                                            "waiting_for_approval",
                                            "waiting_for_input",
                                            "provider_unavailable",
                                            "authorization_needed",
                                            "lease_expired",
                                            "model_error",
                                            "harness_invariant_failure",
                                            "process_interrupted",
                                            "user_paused",
                                            "user_resumed",
                                            "user_cancelled",
                                            "execution_completed",
                                            "authorization_confirmed"};
// Every type here that doesn't start with "run." starts with "chat.". The last step of
// frame_violation cuts off five characters on that assumption, so a type with another prefix needs
// its own branch there.
const std::set<std::string> kSequencedTypes = {
    "run.accepted", "run.state_changed", "chat.session",      "chat.tool_use_start", "chat.tool_use_end",
    "chat.token",   "chat.step_usage",   "chat.quota_notice", "chat.done",           "chat.error"};

// The contains test must come first: operator[] on a const json object with a missing key is
// undefined behaviour. It also throws on most non-object values, so callers check is_object
// beforehand.
bool is_text(const json& object, const char* key) {
  return object.contains(key) && object[key].is_string();
}
bool is_nonempty_text(const json& object, const char* key) {
  return is_text(object, key) && !object[key].get<std::string>().empty();
}
bool is_finite(const json& value) {
  return value.is_number() && std::isfinite(value.get<double>());
}
// Judges the value and not its JSON number type, so 3.0 passes as an integer while 2.5 fails.
// Negative values pass too; callers that need a lower bound use safe_at_least.
bool is_safe_integer(const json& value) {
  if (!value.is_number()) return false;
  const double number = value.get<double>();
  return std::isfinite(number) && std::floor(number) == number && std::fabs(number) <= kMaxSafe;
}
bool safe_at_least(const json& object, const char* key, double minimum) {
  return object.contains(key) && is_safe_integer(object[key]) && object[key].get<double>() >= minimum;
}
// Absent, null and string are all accepted; a number or an object is not.
bool null_or_text(const json& object, const char* key) {
  return !object.contains(key) || object[key].is_null() || object[key].is_string();
}

// Every required key present and nothing outside required + optional.
bool exact_keys(const json& object, const Keys& required, const Keys& optional = {}) {
  // The first pass finds missing keys, the second finds extra ones. Once this returns true,
  // callers may read any required key with operator[] without another contains test.
  for (const auto& key : required) {
    if (!object.contains(key)) return false;
  }
  for (const auto& [key, value] : object.items()) {
    if (!required.contains(key) && !optional.contains(key)) return false;
  }
  return true;
}

// Unlike exact_keys, this lets unknown keys through. The input and output counts must be finite
// numbers, while the three listed in the loop may be absent or null.
bool is_usage(const json& value) {
  if (!value.is_object()) return false;
  if (!value.contains("input") || !is_finite(value["input"])) return false;
  if (!value.contains("output") || !is_finite(value["output"])) return false;
  for (const char* key : {"cacheRead", "cacheWrite", "costUsd"}) {
    if (value.contains(key) && !value[key].is_null() && !is_finite(value[key])) return false;
  }
  return true;
}

// The payload repeats its own type without the "chat." prefix, and it must match the envelope's.
// Extra keys are tolerated, and a type with no branch here is refused by the final return.
bool is_chat_event(const json& event, const std::string& type) {
  if (!event.is_object() || !is_text(event, "type") || event["type"] != type) return false;
  if (type == "session") return is_text(event, "threadId") && is_text(event, "model");
  if (type == "tool_use_start")
    return is_text(event, "callId") && is_text(event, "name") && event.contains("input");
  if (type == "tool_use_end") {
    return is_text(event, "callId") && is_text(event, "resultPreview") && event.contains("durationMs") &&
           is_finite(event["durationMs"]) && event.contains("resultBytes") && is_finite(event["resultBytes"]);
  }
  if (type == "token") return is_text(event, "delta");
  if (type == "step_usage") {
    return event.contains("step") && is_safe_integer(event["step"]) && event.contains("usage") &&
           is_usage(event["usage"]) && event.contains("cumulative") && is_usage(event["cumulative"]);
  }
  if (type == "quota_notice") {
    return is_text(event, "level") && (event["level"] == "info" || event["level"] == "warning") &&
           is_text(event, "message") && event.contains("degraded") && event["degraded"].is_boolean();
  }
  if (type == "done") {
    if (!is_text(event, "threadId") || !is_text(event, "model") || !event.contains("usage") ||
        !is_usage(event["usage"])) {
      return false;
    }
    if (!event.contains("turn") || !event["turn"].is_object()) return false;
    const auto& turn = event["turn"];
    return turn.contains("user") && is_safe_integer(turn["user"]) && turn.contains("assistant") &&
           is_safe_integer(turn["assistant"]);
  }
  if (type == "error") return is_text(event, "message");
  return false;
}

// For example, "waiting_for_device" becomes "waiting", while "paused" stays as it is.
std::string category_of(const std::string& state) {
  return state.starts_with("waiting_for_") ? "waiting" : state;
}

}  // namespace

bool is_rfc3339_date_time(const std::string& text) {
  // Groups 1 to 6 are the date and time, 7 the fraction, 8 the whole zone, 9 the offset's sign, 10
  // and 11 its hours and minutes. Being static, the pattern is compiled only once.
  static const std::regex kPattern(
      R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|([+-])(\d{2}):(\d{2}))$)");
  std::smatch m;
  if (!std::regex_match(text, m, kPattern)) return false;
  const int year = std::stoi(m[1]), month = std::stoi(m[2]), day = std::stoi(m[3]);
  const int hour = std::stoi(m[4]), minute = std::stoi(m[5]), second = std::stoi(m[6]);
  // The month must be checked before it indexes kDays below. A second of 60 is refused, so leap
  // seconds don't pass.
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return false;
  // Group 9 matches only for a numeric offset. With "Z", groups 10 and 11 are empty and std::stoi
  // would throw on them.
  if (m[9].matched && (std::stoi(m[10]) > 23 || std::stoi(m[11]) > 59)) return false;
  // So 2000 and 2024 are leap years and 1900 is not: 2024-02-29 passes, 2023-02-29 fails.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int days = month == 2 && leap ? 29 : kDays[month - 1];
  return day >= 1 && day <= days;
}

std::optional<std::string> frame_violation(const json& frame) {
  if (!frame.is_object() || !is_text(frame, "type"))
    return "Run replay returned a malformed canonical frame.";
  const std::string type = frame["type"];
  if (type == "heartbeat") {
    if (!exact_keys(frame, {"type", "runId", "threadId", "afterSeq"}) || !is_text(frame, "runId") ||
        !is_text(frame, "threadId") || !safe_at_least(frame, "afterSeq", 0)) {
      return "Run replay returned a malformed heartbeat frame.";
    }
    return std::nullopt;
  }
  if (type == "stream_error") {
    // exact_keys guards the direct read of "retryable" further on; moving it later would allow a
    // read of a missing key.
    if (!exact_keys(frame, {"type", "code", "message", "retryable", "runId", "threadId", "afterSeq"},
                    {"requestId"}) ||
        !is_text(frame, "code") || !is_text(frame, "message") || !is_text(frame, "runId") ||
        !is_text(frame, "threadId") || !frame["retryable"].is_boolean() ||
        !safe_at_least(frame, "afterSeq", 0) || !null_or_text(frame, "requestId")) {
      return "Run replay returned a malformed stream error frame.";
    }
    return std::nullopt;
  }
  if (!kSequencedTypes.contains(type)) return "Run replay returned an unrecognized canonical frame.";

  // The mere presence of schemaVersion selects the longer key set. A frame with createdAt but no
  // schemaVersion is held to the five-key form and fails.
  const bool version_one = frame.contains("schemaVersion");
  const bool keys_ok = version_one ? exact_keys(frame, {"type", "runId", "threadId", "seq", "schemaVersion",
                                                        "idempotencyKey", "data", "createdAt"})
                                   : exact_keys(frame, {"type", "runId", "threadId", "seq", "data"});
  // The short circuit on keys_ok protects the read of "data". Sequence numbers start at 1, whereas
  // afterSeq in the other frames may be 0.
  bool envelope_ok = keys_ok && is_nonempty_text(frame, "runId") && is_nonempty_text(frame, "threadId") &&
                     safe_at_least(frame, "seq", 1) && frame["data"].is_object();
  if (envelope_ok && version_one) {
    envelope_ok = is_safe_integer(frame["schemaVersion"]) && frame["schemaVersion"].get<double>() == 1 &&
                  (frame["idempotencyKey"].is_null() || frame["idempotencyKey"].is_string()) &&
                  frame["createdAt"].is_string() && is_rfc3339_date_time(frame["createdAt"]);
  }
  if (!envelope_ok) return "Run replay returned a malformed sequenced frame.";

  const json& data = frame["data"];
  if (type == "run.accepted") {
    // The ids are repeated inside data and must equal the envelope's. State, category and reason
    // each have one allowed value.
    if (!exact_keys(
            data, {"runId", "threadId", "messageSeq", "turnOrder", "state", "stateCategory", "reasonCode"}) ||
        data["runId"] != frame["runId"] || data["threadId"] != frame["threadId"] ||
        !safe_at_least(data, "messageSeq", 0) || !safe_at_least(data, "turnOrder", 0) ||
        data["state"] != "queued" || data["stateCategory"] != "queued" || data["reasonCode"] != "accepted") {
      return "Run replay returned a malformed acceptance event.";
    }
    return std::nullopt;
  }
  if (type == "run.state_changed") {
    // Each is_text guards the string conversion after it. The category must follow from the state,
    // so "waiting_for_input" with "paused" fails although both are known words. Whether a run may
    // move from "from" to "state" is not judged.
    const bool ok =
        exact_keys(data, {"from", "state", "stateCategory", "reasonCode"}, {"controlRequestId"}) &&
        is_text(data, "from") && kRunStates.contains(data["from"].get<std::string>()) &&
        is_text(data, "state") && kRunStates.contains(data["state"].get<std::string>()) &&
        is_text(data, "stateCategory") && kCategories.contains(data["stateCategory"].get<std::string>()) &&
        data["stateCategory"] == category_of(data["state"]) && is_text(data, "reasonCode") &&
        kReasonCodes.contains(data["reasonCode"].get<std::string>()) &&
        null_or_text(data, "controlRequestId");
    if (!ok) return "Run replay returned a malformed run-state event.";
    return std::nullopt;
  }
  // Drops the five characters of "chat.", so "chat.token" needs a payload whose type is "token".
  if (!is_chat_event(data, type.substr(5))) return "Run replay event type did not match its payload.";
  return std::nullopt;
}

}  // namespace tavrin::service::testing

/*
 * Builds the JSON frames of a run's stream and turns JSON values into text, either for storage or
 * as a server-sent event. The functions keep no state, and run states are plain strings that are
 * matched by their exact spelling or prefix.
 */
#include "chat/run_frames.h"

namespace tavrin::service {

bool is_terminal_state(std::string_view state) {
  return state == "succeeded" || state == "failed" || state == "cancelled";
}

std::string state_category(std::string_view state) {
  if (state.starts_with("waiting_for_")) return "waiting";
  return std::string(state);
}

nlohmann::json state_changed_data(std::string_view from, std::string_view to, std::string_view reason) {
  return {{"from", from}, {"state", to}, {"stateCategory", state_category(to)}, {"reasonCode", reason}};
}

nlohmann::json sequenced_frame(const RunIdentity& run, const StoredEvent& event) {
  nlohmann::json frame = {{"type", event.type},
                          {"runId", run.run_id},
                          {"threadId", run.thread_id},
                          {"seq", event.seq},
                          {"data", event.data}};
  // The type's prefix alone picks the envelope: "run.accepted" gains these three fields, while a
  // "chat." type leaves with the five above.
  if (event.type.starts_with("run.")) {
    frame["schemaVersion"] = 1;
    frame["idempotencyKey"] = run.idempotency_key;
    frame["createdAt"] = event.created_at;
  }
  return frame;
}

nlohmann::json heartbeat_frame(const RunIdentity& run, int64_t after_seq) {
  return {{"type", "heartbeat"}, {"runId", run.run_id}, {"threadId", run.thread_id}, {"afterSeq", after_seq}};
}

nlohmann::json stream_error_frame(const RunIdentity& run, int64_t after_seq, const std::string& code,
                                  const std::string& message, bool retryable,
                                  const nlohmann::json& request_id) {
  return {{"type", "stream_error"}, {"code", code},           {"message", message},
          {"retryable", retryable}, {"runId", run.run_id},    {"threadId", run.thread_id},
          {"afterSeq", after_seq},  {"requestId", request_id}};
}

std::string stored_json(const nlohmann::json& value) {
  // An indent of -1 keeps the text on one line, and false leaves non-ASCII characters unescaped.
  // The library's default error handler would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The blank line made by the two closing line breaks ends the event; without it a client would
// keep waiting for more of it.
std::string sse_event(const nlohmann::json& value) {
  // dump() escapes line breaks inside strings, so one data line always carries the whole value.
  return "data: " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
}

}  // namespace tavrin::service

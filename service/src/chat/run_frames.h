// The canonical frames of a run event stream, built from stored events. Pure functions.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::service {

struct StoredEvent {
  int64_t seq = 0;
  std::string type;  // "run.accepted", "run.state_changed" or "chat.<event type>"
  nlohmann::json data;
  std::string created_at;
  int64_t created_ms = 0;
};

struct RunIdentity {
  std::string run_id;
  std::string thread_id;
  std::string idempotency_key;
};

bool is_terminal_state(std::string_view state);
// "waiting" for every waiting_for_* state, else the state itself.
std::string state_category(std::string_view state);

// Data of a run.state_changed event.
nlohmann::json state_changed_data(std::string_view from, std::string_view to, std::string_view reason);

// Run lifecycle frames travel in the version-1 envelope and chat frames in the short one, so every stream
// carries both forms.
nlohmann::json sequenced_frame(const RunIdentity& run, const StoredEvent& event);
nlohmann::json heartbeat_frame(const RunIdentity& run, int64_t after_seq);
nlohmann::json stream_error_frame(const RunIdentity& run, int64_t after_seq, const std::string& code,
                                  const std::string& message, bool retryable,
                                  const nlohmann::json& request_id);

// Compact JSON text for storage; bytes that are not UTF-8 become U+FFFD instead of failing the write.
std::string stored_json(const nlohmann::json& value);

// One server-sent event carrying value as its data line.
std::string sse_event(const nlohmann::json& value);

}  // namespace tavrin::service

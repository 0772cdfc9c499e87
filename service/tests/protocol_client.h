// A small, independent client of the service's protocol for contract tests: sign-in through the form,
// chat submission, and run event streams read as server-sent events and checked frame by frame.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::service::testing {

using nlohmann::json;

struct SignedIn {
  std::string code;
  std::string state;
  std::string access_token;
  std::string refresh_token;
  std::string user_id;
  std::string email;
};

// authorize-url → sign-in page → form POST → 302 → POST /auth/token, as a browser and the client would.
SignedIn sign_in_through_form(httplib::Client& client, const std::string& email,
                              const std::string& redirect_uri = "http://localhost:4747/callback");

httplib::Headers bearer(const std::string& token);

// Splits an event-stream body into the JSON values of its data lines.
std::vector<json> parse_sse(const std::string& body);

struct Submission {
  int status = 0;
  std::string run_id;     // x-run-id
  std::string thread_id;  // x-thread-id
  std::string key;        // idempotency-key
  std::string body;
};

Submission submit_chat(httplib::Client& client, const std::string& token, const json& payload,
                       const std::string& idempotency_key);

struct RunStream {
  int status = 0;
  std::vector<json> frames;
  bool transport_error = false;  // the connection broke before the body ended
  bool timed_out = false;        // gave up on a run that did not end within a minute
  std::string body;
};

// GET /runs/{id}/events?after_seq=N until the service ends the body, or until stop_after(frame) says so.
RunStream read_run_events(httplib::Client& client, const std::string& token, const std::string& run_id,
                          int64_t after_seq, const std::function<bool(const json&)>& stop_after = {});

// Every rule a stream read from after_seq must follow: each frame valid, lineage matching, seq strictly
// increasing by one from after_seq + 1, heartbeats and stream errors at the delivered position.
std::vector<std::string> stream_violations(const std::vector<json>& frames, const std::string& run_id,
                                           const std::string& thread_id, int64_t after_seq);

// The frames' types, for readable expectations.
std::vector<std::string> frame_types(const std::vector<json>& frames);

}  // namespace tavrin::service::testing

// Faults that tests arm through the /__test__/ endpoints. Each is consumed by the request it affects.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::service {

struct StreamFault {
  // kHold goes silent (no frames, no heartbeats) for hold_ms, then carries on as usual.
  enum class Mode { kAbort, kEnd, kError, kHold };
  Mode mode = Mode::kAbort;
  int64_t after_frames = 0;
  int64_t hold_ms = 0;  // kHold only
  // kError only:
  std::string code;
  std::string message;
  bool retryable = false;
  nlohmann::json request_id;
};

struct RouteFailure {
  int status = 500;
  std::string code;
  std::string message;
};

class Faults {
 public:
  void add_stream_fault(StreamFault fault, int count);
  std::optional<StreamFault> take_stream_fault();

  void add_route_failure(std::string method, std::string path, RouteFailure failure, int count);
  std::optional<RouteFailure> take_route_failure(std::string_view method, std::string_view path);

  // count 0 keeps the delay until reset.
  void add_delay(std::string method, std::string path, int64_t ms, int count);
  std::optional<int64_t> take_delay(std::string_view method, std::string_view path);

  void stop_after_seq(int64_t seq);
  bool should_stop_at(int64_t seq) const;

  void reset();

 private:
  struct Matcher {
    std::string method;  // empty: any
    std::string path;    // empty: any; a trailing '*' matches a prefix
    int remaining = 1;   // 0: unlimited
    bool matches(std::string_view method, std::string_view path) const;
  };
  mutable std::mutex mutex_;
  std::deque<StreamFault> stream_faults_;
  std::deque<std::pair<Matcher, RouteFailure>> failures_;
  std::deque<std::pair<Matcher, int64_t>> delays_;
  std::optional<int64_t> stop_after_seq_;
};

}  // namespace tavrin::service

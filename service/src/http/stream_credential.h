// The credential an event stream was opened with, checked again while the stream stays open: a token
// revoked, expired or signed out (or an account deleted) ends its streams by the next heartbeat instead of
// leaving them delivering to whoever holds the connection.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "account/auth_store.h"

namespace tavrin::service {

class StreamCredential {
 public:
  StreamCredential(std::string bearer, std::chrono::milliseconds interval)
      : bearer_(std::move(bearer)),
        interval_(interval),
        next_check_(std::chrono::steady_clock::now() + interval) {}

  // True while the credential still holds; looks it up again at most once per interval.
  bool holds(AuthStore& auth) {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_check_) return true;
    next_check_ = now + interval_;
    return auth.still_valid(bearer_);
  }

 private:
  std::string bearer_;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point next_check_;
};

}  // namespace tavrin::service

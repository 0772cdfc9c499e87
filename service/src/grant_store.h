// Short-lived, single-use grants behind the service's local pages (checkout, billing portal, connector
// consent). The page address carries a random secret; only its digest is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clock.h"
#include "database.h"

namespace tavrin::service {

struct Grant {
  std::string user_id;
  std::string subject;  // the plan or connector the grant is for
};

inline constexpr int64_t kGrantLifetimeMs = 30 * 60 * 1000;

class GrantStore {
 public:
  GrantStore(Database& db, Clock clock) : db_(db), clock_(std::move(clock)) {}

  std::string issue(const std::string& user_id, std::string_view kind, const std::string& subject);
  // The grant while it is unused and unexpired.
  std::optional<Grant> peek(std::string_view secret, std::string_view kind);
  // As peek, and spends it.
  std::optional<Grant> redeem(std::string_view secret, std::string_view kind);

 private:
  Database& db_;
  Clock clock_;
};

}  // namespace tavrin::service

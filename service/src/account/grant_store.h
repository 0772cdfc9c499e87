// Short-lived, single-use grants behind the service's local pages (checkout, billing portal, connector
// consent). The page address carries a random secret; only its digest is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/clock.h"
#include "storage/database.h"

namespace tavrin::service {

struct Grant {
  std::string user_id;
  std::string subject;  // the plan or connector the grant is for
};

inline constexpr int64_t kGrantLifetimeMs = 30 * 60 * 1000;

class GrantStore {
 public:
  GrantStore(Database& db, Clock clock) : db_(db), clock_(std::move(clock)) {}

  // A new grant. With `replace_earlier`, the user's unused grants of this kind for the same subject die:
  // only the newest link of a request works.
  std::string issue(const std::string& user_id, std::string_view kind, const std::string& subject,
                    bool replace_earlier = false);
  // The grant while it is unused and unexpired.
  std::optional<Grant> peek(std::string_view secret, std::string_view kind);
  // As peek, and spends it.
  std::optional<Grant> redeem(std::string_view secret, std::string_view kind);
  // As redeem, remembering that the user turned the request down.
  std::optional<Grant> decline(std::string_view secret, std::string_view kind);
  // The subjects whose newest grant of this kind the user turned down.
  std::vector<std::string> declined_subjects(const std::string& user_id, std::string_view kind);

 private:
  std::optional<Grant> spend(std::string_view secret, std::string_view kind, int64_t mark);

  Database& db_;
  Clock clock_;
};

}  // namespace tavrin::service

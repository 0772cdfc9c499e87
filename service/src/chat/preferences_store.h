// Per-user preferences: one JSON object, merged key by key.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

#include "storage/database.h"

namespace tavrin::service {

// Each request is bounded, but merging one after another would grow the stored object without end.
inline constexpr size_t kMaxPreferencesBytes = 64 * 1024;

class PreferencesStore {
 public:
  explicit PreferencesStore(Database& db) : db_(db) {}
  nlohmann::json get(const std::string& user_id);
  // Merges changes (an object) into the stored preferences and answers the result; nothing (and nothing
  // stored) when the result would be larger than kMaxPreferencesBytes.
  std::optional<nlohmann::json> merge(const std::string& user_id, const nlohmann::json& changes);

 private:
  nlohmann::json get(const Connection& sql, const std::string& user_id);
  Database& db_;
};

}  // namespace tavrin::service

// Per-user preferences: one JSON object, merged key by key.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "database.h"

namespace tavrin::service {

class PreferencesStore {
 public:
  explicit PreferencesStore(Database& db) : db_(db) {}
  nlohmann::json get(const std::string& user_id);
  // Merges changes (an object) into the stored preferences and answers the result.
  nlohmann::json merge(const std::string& user_id, const nlohmann::json& changes);

 private:
  nlohmann::json get(const Connection& sql, const std::string& user_id);
  Database& db_;
};

}  // namespace tavrin::service

// Builds kept like runs: each build's whole record (its status, trace, agent thread and usage) is written
// when it starts, at every step and when it ends, so a restart loses none of them and can end the ones it
// interrupted.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "storage/database.h"

namespace tavrin::service {

class BuildStore {
 public:
  explicit BuildStore(Database& db) : db_(db) {}

  // Answers false when the id is taken already (by any user): the build must not start under it.
  bool insert(const std::string& id, const std::string& user_id, const nlohmann::json& record);
  // Writes the build's record; a record still running never replaces one that has finished, so a step
  // written late cannot undo the build's end.
  void save(const std::string& id, const nlohmann::json& record, bool finished);
  std::optional<nlohmann::json> find(const std::string& user_id, const std::string& id);
  // Every build a previous process left running, oldest first.
  std::vector<nlohmann::json> unfinished();

 private:
  Database& db_;
};

}  // namespace tavrin::service

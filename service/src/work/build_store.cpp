/*
 * Keeps builds in a SQL table, each row holding the build's record as JSON text beside a finished
 * flag. Rows start with the flag at 0 and can be saved only while it stays 0. Reads go back
 * through the JSON parser and drop any text that does not give an object.
 */
#include "work/build_store.h"

#include "chat/run_frames.h"

namespace tavrin::service {

bool BuildStore::insert(const std::string& id, const std::string& user_id, const nlohmann::json& record) {
  return db_.write([&](const Connection& sql) {
    // The conflict clause makes a taken id insert nothing instead of failing, so the row count
    // alone tells the two cases apart.
    return sql.run(
               "INSERT INTO builds (id, user_id, record, finished) VALUES (?, ?, ?, 0) ON CONFLICT(id) DO "
               "NOTHING",
               id, user_id, stored_json(record)) > 0;
  });
}

void BuildStore::save(const std::string& id, const nlohmann::json& record, bool finished) {
  db_.write([&](const Connection& sql) {
    // Once one save has set finished to 1, later saves match no row and are dropped silently,
    // finishing ones included.
    sql.run("UPDATE builds SET record = ?, finished = ? WHERE id = ? AND finished = 0", stored_json(record),
            finished, id);
  });
}

std::optional<nlohmann::json> BuildStore::find(const std::string& user_id, const std::string& id) {
  return db_.read([&](const Connection& sql) -> std::optional<nlohmann::json> {
    auto select = sql.query("SELECT record FROM builds WHERE id = ? AND user_id = ?", id, user_id);
    if (!select.step()) return std::nullopt;
    auto record = nlohmann::json::parse(select.text("record"), nullptr, false);
    if (!record.is_object()) return std::nullopt;
    return record;
  });
}

std::vector<nlohmann::json> BuildStore::unfinished() {
  return db_.read([&](const Connection& sql) {
    std::vector<nlohmann::json> records;
    auto select = sql.query("SELECT record FROM builds WHERE finished = 0 ORDER BY rowid");
    while (select.step()) {
      auto record = nlohmann::json::parse(select.text("record"), nullptr, false);
      if (record.is_object()) records.push_back(std::move(record));
    }
    return records;
  });
}

}  // namespace tavrin::service

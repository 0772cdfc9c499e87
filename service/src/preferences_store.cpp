/*
 * Keeps each user's preferences as one JSON text in a single row, which merge reads, changes in
 * memory and writes back whole within one transaction.
 */
#include "preferences_store.h"

#include "run_frames.h"

namespace tavrin::service {

nlohmann::json PreferencesStore::get(const std::string& user_id) {
  auto guard = db_.lock();
  Statement select(db_, "SELECT body FROM preferences WHERE user_id = ?");
  select.bind(1, user_id);
  // A user without a row gets this default, and the first merge stores it along with the changes.
  if (!select.step()) return {{"anonymousMode", false}};
  return nlohmann::json::parse(select.text(0));
}

nlohmann::json PreferencesStore::merge(const std::string& user_id, const nlohmann::json& changes) {
  auto guard = db_.lock();
  Transaction tx(db_);
  nlohmann::json preferences = get(user_id);
  // Replaces top-level keys only: a nested object is overwritten whole, and a null is stored as a
  // value and does not remove the key.
  for (const auto& [key, value] : changes.items()) preferences[key] = value;
  Statement upsert(db_,
                   "INSERT INTO preferences (user_id, body) VALUES (?, ?) "
                   "ON CONFLICT(user_id) DO UPDATE SET body = excluded.body");
  upsert.bind(1, user_id).bind(2, stored_json(preferences)).run();
  tx.commit();
  return preferences;
}

}  // namespace tavrin::service

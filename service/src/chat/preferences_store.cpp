/*
 * Keeps each user's preferences as one JSON text in one row. merge reads, changes and writes that
 * row inside a single write callback, using the get overload that takes the open connection.
 */
#include "chat/preferences_store.h"

#include "chat/run_frames.h"

namespace tavrin::service {

nlohmann::json PreferencesStore::get(const std::string& user_id) {
  return db_.read([&](const Connection& sql) { return get(sql, user_id); });
}

nlohmann::json PreferencesStore::get(const Connection& sql, const std::string& user_id) {
  auto select = sql.query("SELECT body FROM preferences WHERE user_id = ?", user_id);
  // A user without a row gets this default and nothing is stored; the first successful merge saves
  // it with the changes.
  if (!select.step()) return nlohmann::json{{"anonymousMode", false}};
  return nlohmann::json::parse(select.text("body"));
}

std::optional<nlohmann::json> PreferencesStore::merge(const std::string& user_id,
                                                      const nlohmann::json& changes) {
  return db_.write([&](const Connection& sql) -> std::optional<nlohmann::json> {
    nlohmann::json preferences = get(sql, user_id);
    // Only top-level keys are merged: a nested object replaces the old one whole, and a null is
    // stored as a value rather than removing the key.
    for (const auto& [key, value] : changes.items()) preferences[key] = value;
    const std::string body = stored_json(preferences);
    if (body.size() > kMaxPreferencesBytes) return std::nullopt;
    sql.run(
        "INSERT INTO preferences (user_id, body) VALUES (?, ?) "
        "ON CONFLICT(user_id) DO UPDATE SET body = excluded.body",
        user_id, body);
    return preferences;
  });
}

}  // namespace tavrin::service

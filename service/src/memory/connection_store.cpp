/*
 * Keeps one row for each pair of user and connector. Both ways of connecting end in upsert, which
 * either creates the row or overwrites it; they differ only in whether a sealed key is passed.
 * Listing selects no key column, so the sealed text stays inside the table.
 */
#include "memory/connection_store.h"

namespace tavrin::service {

std::vector<ConnectionRecord> ConnectionStore::list(const std::string& user_id) {
  std::vector<ConnectionRecord> connections;
  db_.read([&](const Connection& sql) {
    auto rows = sql.query(
        "SELECT connector_id, status, connected_at FROM connections WHERE user_id = ? "
        "ORDER BY connected_at, connector_id",
        user_id);
    while (rows.step()) {
      connections.push_back(
          {rows.text("connector_id"), rows.text("status") == "connected", rows.text("connected_at")});
    }
  });
  return connections;
}

void ConnectionStore::connect_with_key(const std::string& user_id, const std::string& connector_id,
                                       const std::string& key) {
  // Sealing comes before the database call, so the statement receives only the sealed form, and a
  // failure to seal leaves an earlier connection as it was.
  const std::string sealed = box_.seal(key);
  upsert(user_id, connector_id, &sealed);
}

void ConnectionStore::connect_authorised(const std::string& user_id, const std::string& connector_id) {
  upsert(user_id, connector_id, nullptr);
}

void ConnectionStore::upsert(const std::string& user_id, const std::string& connector_id,
                             const std::string* sealed_key) {
  const std::string now = iso8601(clock_());
  db_.write([&](const Connection& sql) {
    // A conflict replaces the key even with null, so authorising a connector that was connected by
    // key erases that key. The time is renewed as well, which moves a reconnected entry in the
    // list order.
    sql.run(
        "INSERT INTO connections (user_id, connector_id, status, sealed_key, connected_at) "
        "VALUES (?, ?, 'connected', ?, ?) ON CONFLICT(user_id, connector_id) DO UPDATE SET "
        "status = excluded.status, sealed_key = excluded.sealed_key, connected_at = excluded.connected_at",
        user_id, connector_id, sealed_key ? std::optional<std::string>(*sealed_key) : std::nullopt, now);
  });
}

bool ConnectionStore::remove(const std::string& user_id, const std::string& connector_id) {
  return db_.write([&](const Connection& sql) {
    // Deleting the whole row, not just changing its status, removes the sealed key with it.
    return sql.run("DELETE FROM connections WHERE user_id = ? AND connector_id = ?", user_id, connector_id) >
           0;
  });
}

}  // namespace tavrin::service

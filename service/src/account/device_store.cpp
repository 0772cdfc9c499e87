/*
 * Keeps one row per user and install id, refreshed each time a machine reports itself, and lets
 * the user choose a primary device and give devices names of their own. The reported name and the
 * chosen name sit in separate columns, so a later report does not undo a rename.
 */
#include "account/device_store.h"

#include "storage/secrets.h"

namespace tavrin::service {
std::vector<DeviceRecord> DeviceStore::list(const std::string& user_id) {
  return db_.read([&](const Connection& sql) {
    auto rows = sql.query(
        "SELECT id, install_id, name, custom_name, model, platform, is_primary, last_seen_at FROM devices "
        "WHERE user_id = ? ORDER BY is_primary DESC, created_at, rowid",
        user_id);
    std::vector<DeviceRecord> devices;
    while (rows.step()) {
      devices.push_back({rows.text("id"), rows.text("install_id"), rows.text("name"),
                         rows.optional_text("custom_name"), rows.optional_text("model"),
                         rows.optional_text("platform"), rows.integer("is_primary") != 0,
                         rows.optional_text("last_seen_at")});
    }
    return devices;
  });
}

void DeviceStore::report(const std::string& user_id, const DeviceReport& report) {
  const std::string now = iso8601(clock_());
  db_.write([&](const Connection& sql) {
    auto any = sql.query("SELECT COUNT(*) AS n FROM devices WHERE user_id = ?", user_id);
    any.step();
    // Counted before the insert, so a user's first device becomes primary and later ones do not.
    const bool first = any.integer("n") == 0;
    // On a repeat report the id, primary mark, custom name and creation time stay, and missing
    // fields keep their old values. The name is bound a second time because excluded.name already
    // holds the fallback: after "Laptop", a report without a name would otherwise store 'Unnamed
    // device'.
    sql.run(
        "INSERT INTO devices (id, user_id, install_id, name, model, platform, is_primary, created_at, "
        "last_seen_at) VALUES (?, ?, ?, COALESCE(?, 'Unnamed device'), ?, ?, ?, ?, ?) "
        "ON CONFLICT(user_id, install_id) DO UPDATE SET name = COALESCE(?, name), "
        "model = COALESCE(excluded.model, model), platform = COALESCE(excluded.platform, platform), "
        "last_seen_at = excluded.last_seen_at",
        new_id("dev_"), user_id, report.install_id, report.name, report.model, report.platform, first, now,
        now, report.name);
  });
}

bool DeviceStore::set_primary(const std::string& user_id, const std::string& device_id) {
  return db_.write([&](const Connection& sql) {
    auto exists =
        sql.query("SELECT 1 AS found FROM devices WHERE id = ? AND user_id = ?", device_id, user_id);
    // Must come before the update, which for an unknown id would clear the primary mark on all the
    // user's devices.
    if (!exists.step()) return false;
    // The comparison gives 1 for the chosen device and 0 for the rest, so the mark moves in one
    // statement.
    sql.run("UPDATE devices SET is_primary = (id = ?) WHERE user_id = ?", device_id, user_id);
    return true;
  });
}

bool DeviceStore::rename(const std::string& user_id, const std::string& device_id, const std::string& name) {
  return db_.write([&](const Connection& sql) {
    // An empty name is stored as NULL, which removes the custom name.
    return sql.run("UPDATE devices SET custom_name = ? WHERE id = ? AND user_id = ?",
                   name.empty() ? std::nullopt : std::optional<std::string>(name), device_id, user_id) > 0;
  });
}

}  // namespace tavrin::service

/*
 * Reads and changes one user's settings row, files feedback and deletes users, each call in its
 * own database read or write. A settings row need not exist: the reader answers with defaults, and
 * the two setters create the row before they update it.
 */
#include "account/account_store.h"

#include "storage/secrets.h"

namespace tavrin::service {

// An existing row is left untouched. Without this step the UPDATE that follows would match nothing
// for a new user, and the change would be lost without an error.
void ensure_account_row(const Connection& sql, const std::string& user_id) {
  sql.run("INSERT OR IGNORE INTO account_settings (user_id) VALUES (?)", user_id);
}

AccountSettings AccountStore::settings(const std::string& user_id) {
  return db_.read([&](const Connection& sql) {
    AccountSettings settings;
    auto row = sql.query(
        "SELECT active_source, plan_id, soft_cap_credits, has_billing_account FROM account_settings "
        "WHERE user_id = ?",
        user_id);
    // With no row the caller gets the struct's defaults: source "local", plan "free", no cap and
    // no billing account.
    if (!row.step()) return settings;
    settings.active_source = row.text("active_source");
    settings.plan_id = row.text("plan_id");
    // NULL means no cap, which differs from a stored cap of 0.
    if (!row.is_null("soft_cap_credits")) settings.soft_cap_credits = row.integer("soft_cap_credits");
    settings.has_billing_account = row.integer("has_billing_account") != 0;
    return settings;
  });
}

void AccountStore::set_soft_cap(const std::string& user_id, std::optional<int64_t> credits) {
  db_.write([&](const Connection& sql) {
    ensure_account_row(sql, user_id);
    sql.run("UPDATE account_settings SET soft_cap_credits = ? WHERE user_id = ?", credits, user_id);
  });
}

void AccountStore::set_plan(const std::string& user_id, const std::string& plan_id) {
  db_.write([&](const Connection& sql) {
    ensure_account_row(sql, user_id);
    sql.run("UPDATE account_settings SET plan_id = ?, has_billing_account = 1 WHERE user_id = ?", plan_id,
            user_id);
  });
}

void AccountStore::add_feedback(const std::string& user_id, const std::string& kind,
                                const std::string& message) {
  db_.write([&](const Connection& sql) {
    sql.run("INSERT INTO feedback (id, user_id, kind, message, created_at) VALUES (?, ?, ?, ?, ?)",
            new_id("fb_"), user_id, kind, message, iso8601(clock_()));
  });
}

bool AccountStore::delete_user(const std::string& user_id) {
  return db_.write(
      [&](const Connection& sql) { return sql.run("DELETE FROM users WHERE id = ?", user_id) > 0; });
}

}  // namespace tavrin::service

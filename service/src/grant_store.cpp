/*
 * Issues random secrets that stand for a user and subject, and turns them back into that grant.
 * Lookups hash the secret presented; an unknown secret, a wrong kind, a spent grant and an expired
 * one all give the same nullopt.
 */
#include "grant_store.h"

#include "secrets.h"

namespace tavrin::service {

std::string GrantStore::issue(const std::string& user_id, std::string_view kind, const std::string& subject) {
  const std::string secret = random_hex(32);
  db_.write([&](const Connection& sql) {
    // With a lifetime of 1,800,000 ms, a grant issued at 1,000 is already refused at 1,801,000,
    // because the lookups compare strictly.
    sql.run("INSERT INTO pending_grants (id_hash, user_id, kind, subject, expires_ms) VALUES (?, ?, ?, ?, ?)",
            sha256_hex(secret), user_id, kind, subject, clock_() + kGrantLifetimeMs);
  });
  return secret;
}

std::optional<Grant> GrantStore::peek(std::string_view secret, std::string_view kind) {
  return db_.read([&](const Connection& sql) -> std::optional<Grant> {
    auto row = sql.query(
        "SELECT user_id, subject FROM pending_grants WHERE id_hash = ? AND kind = ? AND used = 0 AND "
        "expires_ms > ?",
        sha256_hex(secret), kind, clock_());
    if (!row.step()) return std::nullopt;
    return Grant{row.text("user_id"), row.text("subject")};
  });
}

std::optional<Grant> GrantStore::redeem(std::string_view secret, std::string_view kind) {
  return db_.write([&](const Connection& sql) -> std::optional<Grant> {
    // Check and spend are one statement, so a second redeem of the same secret matches no row.
    auto spend = sql.query(
        "UPDATE pending_grants SET used = 1 WHERE id_hash = ? AND kind = ? AND used = 0 AND expires_ms > ? "
        "RETURNING user_id, subject",
        sha256_hex(secret), kind, clock_());
    if (!spend.step()) return std::nullopt;
    Grant grant{spend.text("user_id"), spend.text("subject")};
    spend.run();
    return grant;
  });
}

}  // namespace tavrin::service

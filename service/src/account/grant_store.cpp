/*
 * Issues random secrets and keeps a row for each grant in pending_grants, found again by the
 * SHA-256 digest of its secret. A grant starts open, and the conditional UPDATE in spend closes it
 * as spent or declined; redeem and decline differ only in the mark they pass. The kind is part of
 * the lookup, so a secret issued for one kind finds nothing under another. Rows are marked here,
 * not deleted, which lets declined_subjects look back at past answers.
 */
#include "account/grant_store.h"

#include "storage/secrets.h"

namespace tavrin::service {

namespace {
// The `used` column: 0 open, 1 spent, 2 turned down by the user.
constexpr int64_t kSpent = 1;
constexpr int64_t kDeclined = 2;
}  // namespace

std::string GrantStore::issue(const std::string& user_id, std::string_view kind, const std::string& subject,
                              bool replace_earlier) {
  const std::string secret = random_hex(32);
  db_.write([&](const Connection& sql) {
    // Replaced grants are marked spent, not declined, so a newer link is not taken for the user
    // turning the request down.
    if (replace_earlier) {
      sql.run(
          "UPDATE pending_grants SET used = ? WHERE user_id = ? AND kind = ? AND subject = ? AND used = 0",
          kSpent, user_id, kind, subject);
    }
    sql.run("INSERT INTO pending_grants (id_hash, user_id, kind, subject, expires_ms) VALUES (?, ?, ?, ?, ?)",
            sha256_hex(secret), user_id, kind, subject, clock_() + kGrantLifetimeMs);
  });
  // The row has only the digest, so the caller must use this value now; it cannot be read back.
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
  return spend(secret, kind, kSpent);
}

std::optional<Grant> GrantStore::decline(std::string_view secret, std::string_view kind) {
  return spend(secret, kind, kDeclined);
}

std::optional<Grant> GrantStore::spend(std::string_view secret, std::string_view kind, int64_t mark) {
  return db_.write([&](const Connection& sql) -> std::optional<Grant> {
    // Test and mark are one statement: once a call has set the mark, a second call with the same
    // secret matches no row and gets nullopt.
    auto spend = sql.query(
        "UPDATE pending_grants SET used = ? WHERE id_hash = ? AND kind = ? AND used = 0 AND expires_ms > ? "
        "RETURNING user_id, subject",
        mark, sha256_hex(secret), kind, clock_());
    if (!spend.step()) return std::nullopt;
    Grant grant{spend.text("user_id"), spend.text("subject")};
    spend.run();
    return grant;
  });
}

std::vector<std::string> GrantStore::declined_subjects(const std::string& user_id, std::string_view kind) {
  return db_.read([&](const Connection& sql) {
    // MAX(rowid) picks the newest grant of each subject. If row 5 was declined but row 9 for the
    // same subject is open or spent, the subject is left out.
    auto rows = sql.query(
        "SELECT subject FROM pending_grants g WHERE user_id = ? AND kind = ? AND used = ? AND rowid = "
        "(SELECT MAX(rowid) FROM pending_grants WHERE user_id = g.user_id AND kind = g.kind AND "
        "subject = g.subject) ORDER BY subject",
        user_id, kind, kDeclined);
    std::vector<std::string> subjects;
    while (rows.step()) subjects.push_back(rows.text("subject"));
    return subjects;
  });
}

}  // namespace tavrin::service

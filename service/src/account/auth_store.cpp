/*
 * Carries a sign-in from email to user, to single-use code, to a pair of access and refresh
 * tokens, and checks those tokens afterwards. A presented secret is hashed first and looked up by
 * its digest. Both tokens of a pair carry a family id that refreshing passes on, so a whole
 * sign-in can be revoked at once. User tokens stand apart: they have their own table, no family
 * and no expiry, and are told from access tokens by their prefix.
 */
#include "account/auth_store.h"

#include <algorithm>
#include <cctype>

#include "storage/secrets.h"

namespace tavrin::service {

std::optional<std::string> normalise_email(std::string_view raw) {
  while (!raw.empty() && std::isspace(static_cast<unsigned char>(raw.front()))) raw.remove_prefix(1);
  while (!raw.empty() && std::isspace(static_cast<unsigned char>(raw.back()))) raw.remove_suffix(1);
  if (raw.empty() || raw.size() > 254) return std::nullopt;
  const auto at = raw.find('@');
  // Exactly one '@' with something on each side: "a@b" passes, while "@b", "a@" and "a@b@c" do
  // not. npos is ruled out before at + 1 is used, since adding 1 to it would wrap to 0.
  if (at == 0 || at == std::string_view::npos || at + 1 >= raw.size() || raw.find('@', at + 1) != raw.npos) {
    return std::nullopt;
  }
  std::string email;
  for (const char c : raw) {
    // The character functions need an unsigned value; a negative char passed to them is undefined
    // behaviour.
    const auto u = static_cast<unsigned char>(c);
    if (std::isspace(u) || std::iscntrl(u) || c == '<' || c == '>' || c == '"') return std::nullopt;
    email.push_back(static_cast<char>(std::tolower(u)));
  }
  return email;
}

AuthStore::AuthStore(Database& db, Clock clock, int64_t access_ttl_ms, std::string user_token_prefix,
                     int64_t refresh_ttl_ms)
    : db_(db),
      clock_(std::move(clock)),
      access_ttl_ms_(access_ttl_ms),
      user_token_prefix_(std::move(user_token_prefix)),
      refresh_ttl_ms_(refresh_ttl_ms) {}

User AuthStore::user_for_email(const std::string& email) {
  return db_.write([&](const Connection& sql) {
    auto find = sql.query("SELECT id FROM users WHERE email = ?", email);
    if (find.step()) return User{find.text("id"), email};
    User user{new_id("user_"), email};
    sql.run("INSERT INTO users (id, email, created_at) VALUES (?, ?, ?)", user.id, email, iso8601(clock_()));
    return user;
  });
}

std::optional<User> AuthStore::find_user(const Connection& sql, const std::string& id) {
  auto find = sql.query("SELECT email FROM users WHERE id = ?", id);
  if (!find.step()) return std::nullopt;
  return User{id, find.text("email")};
}

std::string AuthStore::issue_code(const User& user, std::string_view redirect_uri) {
  const std::string code = random_hex(32);
  // The expiry is stored as a moment, not a duration: a code issued at 1,000,000 ms gets
  // 1,300,000, and exchange_code, which asks for a later expiry than now, refuses it from that
  // millisecond on.
  db_.write([&](const Connection& sql) {
    sql.run("INSERT INTO auth_codes (code_hash, user_id, expires_ms, redirect_uri) VALUES (?, ?, ?, ?)",
            sha256_hex(code), user.id, clock_() + kCodeLifetimeMs, redirect_uri);
  });
  return code;
}

TokenPair AuthStore::issue_tokens(const User& user) {
  return db_.write([&](const Connection& sql) { return issue_tokens(sql, user, new_id("fam_")); });
}

// Works on the caller's connection, so exchange_code and refresh can spend the old secret and
// store the new pair within one write. The plain tokens exist only in the returned pair.
TokenPair AuthStore::issue_tokens(const Connection& sql, const User& user, const std::string& family_id) {
  TokenPair pair{new_secret("tvn_at_"), new_secret("tvn_rt_"), user};
  sql.run("INSERT INTO access_tokens (token_hash, user_id, expires_ms, family_id) VALUES (?, ?, ?, ?)",
          sha256_hex(pair.access_token), user.id, clock_() + access_ttl_ms_, family_id);
  sql.run("INSERT INTO refresh_tokens (token_hash, user_id, family_id, expires_ms) VALUES (?, ?, ?, ?)",
          sha256_hex(pair.refresh_token), user.id, family_id, clock_() + refresh_ttl_ms_);
  return pair;
}

std::optional<TokenPair> AuthStore::exchange_code(std::string_view code,
                                                  std::optional<std::string_view> redirect_uri) {
  return db_.write([&](const Connection& sql) -> std::optional<TokenPair> {
    auto find = sql.query(
        "SELECT user_id, redirect_uri FROM auth_codes WHERE code_hash = ? AND used = 0 AND expires_ms > ?",
        sha256_hex(code), clock_());
    if (!find.step()) return std::nullopt;
    const std::string user_id = find.text("user_id");
    // A code stored without a redirect address counts as bound to the empty string, so a caller
    // that does pass an address must then pass an empty one.
    const std::string bound = find.optional_text("redirect_uri").value_or("");
    // A code presented with another redirect address is spent all the same: whoever holds it is not
    // the client it was issued for.
    sql.run("UPDATE auth_codes SET used = 1 WHERE code_hash = ?", sha256_hex(code));
    if (redirect_uri && *redirect_uri != bound) return std::nullopt;
    const auto user = find_user(sql, user_id);
    if (!user) return std::nullopt;
    return issue_tokens(sql, *user, new_id("fam_"));
  });
}

std::optional<TokenPair> AuthStore::refresh(std::string_view refresh_token) {
  // Read once, so that the expiry check, the grace time and the stored rotation time all use the
  // same moment.
  const int64_t now = clock_();
  return db_.write([&](const Connection& sql) -> std::optional<TokenPair> {
    auto find = sql.query(
        "SELECT user_id, family_id, revoked, rotated_ms, expires_ms FROM refresh_tokens "
        "WHERE token_hash = ?",
        sha256_hex(refresh_token));
    if (!find.step()) return std::nullopt;
    // An expired token is refused, never taken for a stolen copy: its family stays as it is.
    if (!find.is_null("expires_ms") && find.integer("expires_ms") <= now) return std::nullopt;
    const std::string user_id = find.text("user_id");
    const std::string family = find.optional_text("family_id").value_or("");
    const bool spent = find.integer("revoked") != 0;
    // Only rotation sets rotated_ms. A token revoked by sign-out before it was ever rotated has
    // none, so presenting it again is refused without touching the family.
    const auto rotated_ms =
        find.is_null("rotated_ms") ? std::nullopt : std::optional(find.integer("rotated_ms"));
    if (spent) {
      // For a token rotated at 100,000 ms, a repeat at 160,000 is exactly 60,000 later and is only
      // refused; at 160,001 the family is revoked, including the newest pair. A token without a
      // family has nothing further to revoke.
      if (rotated_ms && now - *rotated_ms > kRefreshReuseGraceMs && !family.empty()) {
        sql.run("UPDATE refresh_tokens SET revoked = 1 WHERE family_id = ?", family);
        sql.run("UPDATE access_tokens SET revoked = 1 WHERE family_id = ?", family);
      }
      return std::nullopt;
    }
    // Starts the grace time for this token. The access token issued beside it is left alone and
    // keeps working until its own expiry.
    sql.run("UPDATE refresh_tokens SET revoked = 1, rotated_ms = ? WHERE token_hash = ?", now,
            sha256_hex(refresh_token));
    const auto user = find_user(sql, user_id);
    if (!user) return std::nullopt;
    // Tokens from before families existed start one here.
    return issue_tokens(sql, *user, family.empty() ? new_id("fam_") : family);
  });
}

std::optional<User> AuthStore::authenticate(std::string_view bearer) {
  if (bearer.empty()) return std::nullopt;
  const std::string digest = sha256_hex(bearer);
  return db_.write([&](const Connection& sql) -> std::optional<User> {
    // The prefix alone picks the table, so it must not also match the start of an access token: a
    // prefix of "tvn_" would send "tvn_at_" tokens to the wrong lookup.
    if (bearer.starts_with(user_token_prefix_)) {
      // One statement both checks the token and records the use; no returned row means it is
      // unknown or revoked.
      auto use = sql.query(
          "UPDATE user_tokens SET last_used_at = ? WHERE token_hash = ? AND revoked = 0 RETURNING user_id",
          iso8601(clock_()), digest);
      if (!use.step()) return std::nullopt;
      // Read out while the statement still stands on its row, before it is run on.
      const std::string user_id = use.text("user_id");
      use.run();
      return find_user(sql, user_id);
    }
    auto find =
        sql.query("SELECT user_id FROM access_tokens WHERE token_hash = ? AND revoked = 0 AND expires_ms > ?",
                  digest, clock_());
    if (!find.step()) return std::nullopt;
    return find_user(sql, find.text("user_id"));
  });
}

bool AuthStore::still_valid(std::string_view bearer) {
  if (bearer.empty()) return false;
  const std::string digest = sha256_hex(bearer);
  // The join on users stands in for find_user: a token whose user is gone gives no row and so is
  // not valid.
  return db_.read([&](const Connection& sql) {
    if (bearer.starts_with(user_token_prefix_)) {
      return sql
          .query(
              "SELECT 1 FROM user_tokens JOIN users ON users.id = user_tokens.user_id "
              "WHERE token_hash = ? AND revoked = 0",
              digest)
          .step();
    }
    return sql
        .query(
            "SELECT 1 FROM access_tokens JOIN users ON users.id = access_tokens.user_id "
            "WHERE token_hash = ? AND revoked = 0 AND expires_ms > ?",
            digest, clock_())
        .step();
  });
}

bool AuthStore::sign_out(std::string_view refresh_token, std::string_view access_token) {
  return db_.write([&](const Connection& sql) {
    std::optional<std::string> family;
    if (!refresh_token.empty()) {
      auto find =
          sql.query("SELECT family_id FROM refresh_tokens WHERE token_hash = ?", sha256_hex(refresh_token));
      if (find.step()) family = find.optional_text("family_id");
    }
    // Reached with a refresh token too, when that one is unknown or has no family; the access
    // token may still lead to one.
    if (!family && !access_token.empty()) {
      auto find =
          sql.query("SELECT family_id FROM access_tokens WHERE token_hash = ?", sha256_hex(access_token));
      if (find.step()) family = find.optional_text("family_id");
    }
    if (!family) {
      // Tokens from before families existed: only the ones presented end.
      const int64_t changed =
          sql.run("UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ?", sha256_hex(refresh_token)) +
          sql.run("UPDATE access_tokens SET revoked = 1 WHERE token_hash = ?", sha256_hex(access_token));
      // A token that was already revoked still matches its digest, so signing out twice answers
      // true both times.
      return changed > 0;
    }
    sql.run("UPDATE refresh_tokens SET revoked = 1 WHERE family_id = ?", *family);
    sql.run("UPDATE access_tokens SET revoked = 1 WHERE family_id = ?", *family);
    return true;
  });
}

CreatedUserToken AuthStore::create_user_token(const User& user, const std::string& name) {
  CreatedUserToken created{new_id("tok_"), name, new_secret(user_token_prefix_), "", iso8601(clock_())};
  // Cut only now because it needs the finished token. With a configured prefix of 8 characters,
  // the first 16 are kept.
  created.token_prefix = created.token.substr(0, user_token_prefix_.size() + kUserTokenShownChars);
  db_.write([&](const Connection& sql) {
    sql.run(
        "INSERT INTO user_tokens (id, user_id, name, token_hash, token_prefix, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        created.id, user.id, name, sha256_hex(created.token), created.token_prefix, created.created_at);
  });
  return created;
}

std::vector<UserTokenRecord> AuthStore::list_user_tokens(const std::string& user_id) {
  return db_.read([&](const Connection& sql) {
    // Tokens with the same created_at fall back on rowid, the later insert first.
    auto list = sql.query(
        "SELECT id, name, token_prefix, created_at, last_used_at, revoked_at FROM user_tokens "
        "WHERE user_id = ? ORDER BY created_at DESC, rowid DESC",
        user_id);
    std::vector<UserTokenRecord> tokens;
    while (list.step()) {
      tokens.push_back({list.text("id"), list.text("name"), list.text("token_prefix"),
                        list.text("created_at"), list.optional_text("last_used_at"),
                        list.optional_text("revoked_at")});
    }
    return tokens;
  });
}

bool AuthStore::revoke_user_token(const std::string& user_id, const std::string& token_id) {
  return db_.write([&](const Connection& sql) {
    // Matching on user_id keeps one user from revoking another's token. Asking for revoked = 0
    // preserves the first revoked_at, and a second call answers false.
    return sql.run(
               "UPDATE user_tokens SET revoked = 1, revoked_at = ? WHERE id = ? AND user_id = ? AND revoked "
               "= 0",
               iso8601(clock_()), token_id, user_id) > 0;
  });
}

void AuthStore::expire_access_tokens() {
  const int64_t now = clock_();
  db_.write([&](const Connection& sql) {
    // At now = 1,000 an expiry of 5,000 becomes 999, while one of 999 or earlier keeps its value.
    // Refresh tokens are not touched, so clients can still obtain new access tokens.
    sql.run("UPDATE access_tokens SET expires_ms = ? WHERE expires_ms > ?", now - 1, now - 1);
  });
}

}  // namespace tavrin::service

/*
 * Turns addresses into users and keeps the secrets that prove who a caller is: one-time codes,
 * pairs of access and refresh tokens, and named user tokens. A new secret goes out in plain form
 * in a return value, while the tables get its SHA-256 digest, so each lookup hashes what the
 * caller presents and compares digests. issue_code starts a chain that exchange_code turns into a
 * token pair; refresh trades a refresh token for a new pair, and authenticate leads a bearer back
 * to its user. Expiry is compared with the injected clock in milliseconds.
 */
#include "auth_store.h"

#include <algorithm>
#include <cctype>

#include "secrets.h"

namespace tavrin::service {

std::optional<std::string> normalise_email(std::string_view raw) {
  while (!raw.empty() && std::isspace(static_cast<unsigned char>(raw.front()))) raw.remove_prefix(1);
  while (!raw.empty() && std::isspace(static_cast<unsigned char>(raw.back()))) raw.remove_suffix(1);
  if (raw.empty() || raw.size() > 254) return std::nullopt;
  const auto at = raw.find('@');
  // Exactly one @ with text on both sides: "@b", "a@" and "a@b@c" all fail. A dot in the domain is
  // not asked for.
  if (at == 0 || at == std::string_view::npos || at + 1 >= raw.size() || raw.find('@', at + 1) != raw.npos) {
    return std::nullopt;
  }
  std::string email;
  for (const char c : raw) {
    const auto u = static_cast<unsigned char>(c);
    // The ends are trimmed already, so whitespace found here lies inside the address. The unsigned
    // cast above keeps the ctype calls defined for bytes over 127.
    if (std::isspace(u) || std::iscntrl(u) || c == '<' || c == '>' || c == '"') return std::nullopt;
    email.push_back(static_cast<char>(std::tolower(u)));
  }
  return email;
}

AuthStore::AuthStore(Database& db, Clock clock, int64_t access_ttl_ms, std::string user_token_prefix)
    : db_(db),
      clock_(std::move(clock)),
      access_ttl_ms_(access_ttl_ms),
      user_token_prefix_(std::move(user_token_prefix)) {}

User AuthStore::user_for_email(const std::string& email) {
  // Lookup and insert share one write, so no second user for the same address can slip in between
  // the miss and the insert.
  return db_.write([&](const Connection& sql) {
    auto find = sql.query("SELECT id FROM users WHERE email = ?", email);
    if (find.step()) return User{find.text("id"), email};
    User user{new_id("user_"), email};
    sql.run("INSERT INTO users (id, email, created_at) VALUES (?, ?, ?)", user.id, email, iso8601(clock_()));
    return user;
  });
}

// Works on the caller's connection so that it can join a transaction already open. An empty result
// covers a token whose user row is gone.
std::optional<User> AuthStore::find_user(const Connection& sql, const std::string& id) {
  auto find = sql.query("SELECT email FROM users WHERE id = ?", id);
  if (!find.step()) return std::nullopt;
  return User{id, find.text("email")};
}

std::string AuthStore::issue_code(const User& user) {
  const std::string code = random_hex(32);
  db_.write([&](const Connection& sql) {
    sql.run("INSERT INTO auth_codes (code_hash, user_id, expires_ms) VALUES (?, ?, ?)", sha256_hex(code),
            user.id, clock_() + kCodeLifetimeMs);
  });
  return code;
}

// Opens its own write; code already inside one, such as issue_after_spending, uses the overload
// that takes the connection.
TokenPair AuthStore::issue_tokens(const User& user) {
  return db_.write([&](const Connection& sql) { return issue_tokens(sql, user); });
}

TokenPair AuthStore::issue_tokens(const Connection& sql, const User& user) {
  TokenPair pair{new_secret("tvn_at_"), new_secret("tvn_rt_"), user};
  // The access token gets an expiry, the refresh token below none: it stays good until it is spent
  // or revoked.
  sql.run("INSERT INTO access_tokens (token_hash, user_id, expires_ms) VALUES (?, ?, ?)",
          sha256_hex(pair.access_token), user.id, clock_() + access_ttl_ms_);
  sql.run("INSERT INTO refresh_tokens (token_hash, user_id) VALUES (?, ?)", sha256_hex(pair.refresh_token),
          user.id);
  return pair;
}

std::optional<TokenPair> AuthStore::exchange_code(std::string_view code) {
  return db_.write([&](const Connection& sql) {
    // Check and mark are one UPDATE, so a code cannot pass the check twice. Unknown, used and
    // expired codes all match no row and look the same to the caller; a code whose expires_ms
    // equals the current time has expired.
    auto spend = sql.query(
        "UPDATE auth_codes SET used = 1 WHERE code_hash = ? AND used = 0 AND expires_ms > ? RETURNING "
        "user_id",
        sha256_hex(code), clock_());
    return issue_after_spending(sql, spend);
  });
}

std::optional<TokenPair> AuthStore::refresh(std::string_view refresh_token) {
  return db_.write([&](const Connection& sql) {
    auto spend = sql.query(
        "UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ? AND revoked = 0 RETURNING user_id",
        sha256_hex(refresh_token));
    return issue_after_spending(sql, spend);
  });
}

// A code or refresh token is good for one exchange: once `spend` has marked it used and named its
// user, new tokens are issued in the same transaction.
std::optional<TokenPair> AuthStore::issue_after_spending(const Connection& sql, Statement& spend) {
  if (!spend.step()) return std::nullopt;
  // Copied out while the statement still stands on its row, before it is run on.
  const std::string user_id = spend.text("user_id");
  spend.run();
  auto user = find_user(sql, user_id);
  if (!user) return std::nullopt;
  return issue_tokens(sql, *user);
}

std::optional<User> AuthStore::authenticate(std::string_view bearer) {
  if (bearer.empty()) return std::nullopt;
  const std::string digest = sha256_hex(bearer);
  return db_.write([&](const Connection& sql) -> std::optional<User> {
    // The prefix picks the table. User tokens have no expiry, and stamping last_used_at in the
    // same UPDATE that checks them means a revoked token is neither stamped nor accepted.
    if (bearer.starts_with(user_token_prefix_)) {
      auto use = sql.query(
          "UPDATE user_tokens SET last_used_at = ? WHERE token_hash = ? AND revoked = 0 RETURNING user_id",
          iso8601(clock_()), digest);
      if (!use.step()) return std::nullopt;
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

CreatedUserToken AuthStore::create_user_token(const User& user, const std::string& name) {
  // The creation time is read once, so the stored row and the returned value agree. The caller
  // must keep the plain token from here: list_user_tokens cannot give it again.
  CreatedUserToken created{new_id("tok_"), name, new_secret(user_token_prefix_), iso8601(clock_())};
  db_.write([&](const Connection& sql) {
    sql.run("INSERT INTO user_tokens (id, user_id, name, token_hash, created_at) VALUES (?, ?, ?, ?, ?)",
            created.id, user.id, name, sha256_hex(created.token), created.created_at);
  });
  return created;
}

nlohmann::json AuthStore::list_user_tokens(const std::string& user_id) {
  return db_.read([&](const Connection& sql) {
    // The rowid puts the later row first when two tokens carry the same creation time.
    auto list = sql.query(
        "SELECT id, name, created_at, last_used_at FROM user_tokens WHERE user_id = ? AND revoked = 0 "
        "ORDER BY created_at DESC, rowid DESC",
        user_id);
    auto tokens = nlohmann::json::array();
    while (list.step()) {
      const auto last_used = list.optional_text("last_used_at");
      tokens.push_back({{"id", list.text("id")},
                        {"name", list.text("name")},
                        {"createdAt", list.text("created_at")},
                        {"lastUsedAt", last_used ? nlohmann::json(*last_used) : nlohmann::json(nullptr)}});
    }
    return tokens;
  });
}

bool AuthStore::revoke_user_token(const std::string& user_id, const std::string& token_id) {
  return db_.write([&](const Connection& sql) {
    // Matching user_id as well keeps one user from revoking another's token. An unknown id, a
    // foreign one and a token revoked before all change no row and give false.
    return sql.run("UPDATE user_tokens SET revoked = 1 WHERE id = ? AND user_id = ? AND revoked = 0",
                   token_id, user_id) > 0;
  });
}

void AuthStore::expire_access_tokens() {
  const int64_t now = clock_();
  // authenticate wants expires_ms above the current time, so now - 1 fails at once. This covers
  // the access tokens of all users; refresh tokens stay as they are.
  db_.write([&](const Connection& sql) {
    sql.run("UPDATE access_tokens SET expires_ms = ? WHERE expires_ms > ?", now - 1, now - 1);
  });
}

}  // namespace tavrin::service

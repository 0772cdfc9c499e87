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
  if (at == 0 || at == std::string_view::npos || at + 1 >= raw.size() || raw.find('@', at + 1) != raw.npos) {
    return std::nullopt;
  }
  std::string email;
  for (const char c : raw) {
    const auto u = static_cast<unsigned char>(c);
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
  auto guard = db_.lock();
  Statement find(db_, "SELECT id FROM users WHERE email = ?");
  find.bind(1, email);
  if (find.step()) return User{find.text(0), email};
  User user{new_id("user_"), email};
  Statement insert(db_, "INSERT INTO users (id, email, created_at) VALUES (?, ?, ?)");
  insert.bind(1, user.id).bind(2, email).bind(3, iso8601(clock_())).run();
  return user;
}

std::optional<User> AuthStore::find_user(const std::string& id) {
  Statement find(db_, "SELECT email FROM users WHERE id = ?");
  find.bind(1, id);
  if (!find.step()) return std::nullopt;
  return User{id, find.text(0)};
}

std::string AuthStore::issue_code(const User& user) {
  auto guard = db_.lock();
  const std::string code = random_hex(32);
  Statement insert(db_, "INSERT INTO auth_codes (code_hash, user_id, expires_ms) VALUES (?, ?, ?)");
  insert.bind(1, sha256_hex(code)).bind(2, user.id).bind(3, clock_() + kCodeLifetimeMs).run();
  return code;
}

TokenPair AuthStore::issue_tokens(const User& user) {
  auto guard = db_.lock();
  TokenPair pair{new_secret("tvn_at_"), new_secret("tvn_rt_"), user};
  Statement access(db_, "INSERT INTO access_tokens (token_hash, user_id, expires_ms) VALUES (?, ?, ?)");
  access.bind(1, sha256_hex(pair.access_token)).bind(2, user.id).bind(3, clock_() + access_ttl_ms_).run();
  Statement refresh(db_, "INSERT INTO refresh_tokens (token_hash, user_id) VALUES (?, ?)");
  refresh.bind(1, sha256_hex(pair.refresh_token)).bind(2, user.id).run();
  return pair;
}

std::optional<TokenPair> AuthStore::exchange_code(std::string_view code) {
  auto guard = db_.lock();
  Transaction tx(db_);
  Statement spend(
      db_,
      "UPDATE auth_codes SET used = 1 WHERE code_hash = ? AND used = 0 AND expires_ms > ? RETURNING user_id");
  spend.bind(1, sha256_hex(code)).bind(2, clock_());
  return issue_after_spending(spend, tx);
}

std::optional<TokenPair> AuthStore::refresh(std::string_view refresh_token) {
  auto guard = db_.lock();
  Transaction tx(db_);
  Statement spend(
      db_, "UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ? AND revoked = 0 RETURNING user_id");
  spend.bind(1, sha256_hex(refresh_token));
  return issue_after_spending(spend, tx);
}

// A code or refresh token is good for one exchange: once `spend` has marked it used and named its
// user, new tokens are issued in the same transaction.
std::optional<TokenPair> AuthStore::issue_after_spending(Statement& spend, Transaction& tx) {
  if (!spend.step()) return std::nullopt;
  const std::string user_id = spend.text(0);
  spend.run();
  auto user = find_user(user_id);
  if (!user) return std::nullopt;
  auto pair = issue_tokens(*user);
  tx.commit();
  return pair;
}

std::optional<User> AuthStore::authenticate(std::string_view bearer) {
  if (bearer.empty()) return std::nullopt;
  auto guard = db_.lock();
  const std::string digest = sha256_hex(bearer);
  if (bearer.starts_with(user_token_prefix_)) {
    Statement use(
        db_,
        "UPDATE user_tokens SET last_used_at = ? WHERE token_hash = ? AND revoked = 0 RETURNING user_id");
    use.bind(1, iso8601(clock_())).bind(2, digest);
    if (!use.step()) return std::nullopt;
    const std::string user_id = use.text(0);
    use.run();
    return find_user(user_id);
  }
  Statement find(db_,
                 "SELECT user_id FROM access_tokens WHERE token_hash = ? AND revoked = 0 AND expires_ms > ?");
  find.bind(1, digest).bind(2, clock_());
  if (!find.step()) return std::nullopt;
  return find_user(find.text(0));
}

CreatedUserToken AuthStore::create_user_token(const User& user, const std::string& name) {
  auto guard = db_.lock();
  CreatedUserToken created{new_id("tok_"), name, new_secret(user_token_prefix_), iso8601(clock_())};
  Statement insert(
      db_, "INSERT INTO user_tokens (id, user_id, name, token_hash, created_at) VALUES (?, ?, ?, ?, ?)");
  insert.bind(1, created.id)
      .bind(2, user.id)
      .bind(3, name)
      .bind(4, sha256_hex(created.token))
      .bind(5, created.created_at);
  insert.run();
  return created;
}

nlohmann::json AuthStore::list_user_tokens(const std::string& user_id) {
  auto guard = db_.lock();
  Statement list(
      db_,
      "SELECT id, name, created_at, last_used_at FROM user_tokens WHERE user_id = ? AND revoked = 0 "
      "ORDER BY created_at DESC, rowid DESC");
  list.bind(1, user_id);
  auto tokens = nlohmann::json::array();
  while (list.step()) {
    const auto last_used = list.optional_text(3);
    tokens.push_back({{"id", list.text(0)},
                      {"name", list.text(1)},
                      {"createdAt", list.text(2)},
                      {"lastUsedAt", last_used ? nlohmann::json(*last_used) : nlohmann::json(nullptr)}});
  }
  return tokens;
}

bool AuthStore::revoke_user_token(const std::string& user_id, const std::string& token_id) {
  auto guard = db_.lock();
  Statement revoke(db_, "UPDATE user_tokens SET revoked = 1 WHERE id = ? AND user_id = ? AND revoked = 0");
  revoke.bind(1, token_id).bind(2, user_id).run();
  return db_.changes() > 0;
}

void AuthStore::expire_access_tokens() {
  auto guard = db_.lock();
  Statement expire(db_, "UPDATE access_tokens SET expires_ms = ? WHERE expires_ms > ?");
  const int64_t now = clock_();
  expire.bind(1, now - 1).bind(2, now - 1).run();
}

}  // namespace tavrin::service

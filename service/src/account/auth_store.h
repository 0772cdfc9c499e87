// Users, sign-in codes and tokens. Codes and tokens are random 256-bit secrets kept only as SHA-256 digests.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/clock.h"
#include "storage/database.h"

namespace tavrin::service {

struct User {
  std::string id;
  std::string email;
};

struct TokenPair {
  std::string access_token;
  std::string refresh_token;
  User user;
};

struct CreatedUserToken {
  std::string id;
  std::string name;
  std::string token;  // shown once, never stored
  std::string token_prefix;
  std::string created_at;
};

struct UserTokenRecord {
  std::string id;
  std::string name;
  std::string token_prefix;
  std::string created_at;
  std::optional<std::string> last_used_at;
  std::optional<std::string> revoked_at;
};

inline constexpr int64_t kCodeLifetimeMs = 5 * 60 * 1000;
// A rotated refresh token presented again within this time is taken for two clients racing and only
// refused; later, it is taken for a stolen copy and every token of its sign-in is revoked.
inline constexpr int64_t kRefreshReuseGraceMs = 60 * 1000;
// A refresh token not used within this time expires; each refresh issues a new one, so a sign-in lasts as
// long as its client comes back at least this often.
inline constexpr int64_t kRefreshLifetimeMs = int64_t{30} * 24 * 60 * 60 * 1000;
// How much of a user token is kept in the clear so its owner can recognise it.
inline constexpr size_t kUserTokenShownChars = 8;

class AuthStore {
 public:
  AuthStore(Database& db, Clock clock, int64_t access_ttl_ms, std::string user_token_prefix,
            int64_t refresh_ttl_ms = kRefreshLifetimeMs);

  // Finds the user with this (already normalised) email, creating it on first sign-in.
  User user_for_email(const std::string& email);

  // A single-use code that expires after five minutes, bound to the redirect address it is sent to.
  std::string issue_code(const User& user, std::string_view redirect_uri = {});
  // Redeems a code once; unknown, used or expired codes give nothing, and so does a redirect address other
  // than the code's (an absent one is not compared).
  std::optional<TokenPair> exchange_code(std::string_view code,
                                         std::optional<std::string_view> redirect_uri = std::nullopt);
  // Rotates: the refresh token is spent and a new access and refresh token of the same family are issued.
  // A spent token presented again is refused; after the grace time it also revokes its whole family.
  std::optional<TokenPair> refresh(std::string_view refresh_token);
  // Starts a new family, as a sign-in does.
  TokenPair issue_tokens(const User& user);

  // The user a bearer token belongs to: a live access token, or an unrevoked user token.
  std::optional<User> authenticate(std::string_view bearer);
  // The same answer without recording a use: for streams that check their credential again while open.
  bool still_valid(std::string_view bearer);

  // Ends a sign-in: every access and refresh token of the family the refresh token (or, without one, the
  // access token) belongs to is revoked. Answers whether a family was found.
  bool sign_out(std::string_view refresh_token, std::string_view access_token);

  CreatedUserToken create_user_token(const User& user, const std::string& name);
  // Newest first; revoked tokens stay listed, marked by revoked_at.
  std::vector<UserTokenRecord> list_user_tokens(const std::string& user_id);
  bool revoke_user_token(const std::string& user_id, const std::string& token_id);

  // Every access token issued so far expires now (user tokens are unaffected).
  void expire_access_tokens();

 private:
  std::optional<User> find_user(const Connection& sql, const std::string& id);
  TokenPair issue_tokens(const Connection& sql, const User& user, const std::string& family_id);
  Database& db_;
  Clock clock_;
  int64_t access_ttl_ms_;
  std::string user_token_prefix_;
  int64_t refresh_ttl_ms_;
};

// Lower-cases and trims an email; answers nothing when it does not look like one.
std::optional<std::string> normalise_email(std::string_view raw);

}  // namespace tavrin::service

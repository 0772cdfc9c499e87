// Expiry rules of sign-in codes and tokens, driven by a fake clock over an in-memory store.
#include "account/auth_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "storage/migrations.h"

namespace tavrin::service {
namespace {

Database migrated_memory_store() {
  Database db = Database::open(":memory:");
  migrate(db);
  return db;
}

class AuthStoreTest : public ::testing::Test {
 protected:
  int64_t now = 1'800'000'000'000;
  Database db = migrated_memory_store();
  AuthStore store{db, [this] { return now; }, 60'000, "tvn_pat_"};
  User user = store.user_for_email("clock@example.com");
};

TEST_F(AuthStoreTest, CodesAreSingleUseAndExpireAfterFiveMinutes) {
  const struct {
    int64_t wait_ms;
    bool redeemed;
  } cases[] = {
      {0, true}, {kCodeLifetimeMs - 1, true}, {kCodeLifetimeMs, false}, {kCodeLifetimeMs * 2, false}};
  for (const auto& c : cases) {
    const auto code = store.issue_code(user);
    now += c.wait_ms;
    EXPECT_EQ(store.exchange_code(code).has_value(), c.redeemed) << c.wait_ms;
    EXPECT_FALSE(store.exchange_code(code).has_value()) << "a code works at most once";
  }
}

TEST_F(AuthStoreTest, AccessTokensExpireUserTokensDoNot) {
  const auto pair = store.issue_tokens(user);
  const auto created = store.create_user_token(user, "cli");
  now += 60'000 - 1;
  EXPECT_TRUE(store.authenticate(pair.access_token));
  now += 1;
  EXPECT_FALSE(store.authenticate(pair.access_token));
  // A refresh token outlives its access token and issues a live one.
  const auto refreshed = store.refresh(pair.refresh_token);
  ASSERT_TRUE(refreshed);
  EXPECT_TRUE(store.authenticate(refreshed->access_token));
  now += 10LL * 365 * 24 * 3600 * 1000;
  EXPECT_EQ(store.authenticate(created.token)->id, user.id);
  // Unlike user tokens, a refresh token left unused past its lifetime no longer renews the sign-in.
  EXPECT_FALSE(store.refresh(refreshed->refresh_token));
}

TEST_F(AuthStoreTest, ATokenOfOneKindIsNotAcceptedAsAnother) {
  const auto pair = store.issue_tokens(user);
  EXPECT_FALSE(store.authenticate(pair.refresh_token)) << "refresh tokens are not bearer tokens";
  EXPECT_FALSE(store.refresh(pair.access_token));
  EXPECT_FALSE(store.authenticate("tvn_pat_" + pair.access_token.substr(7)));
  EXPECT_FALSE(store.authenticate(""));
}

TEST_F(AuthStoreTest, ARotatedRefreshTokenReusedAfterTheGraceTimeRevokesItsWholeSignIn) {
  const struct {
    int64_t reuse_after_ms;
    bool family_survives;
  } cases[] = {{0, true}, {kRefreshReuseGraceMs, true}, {kRefreshReuseGraceMs + 1, false}};
  // Access tokens here outlive the grace time, so only revocation can end them.
  AuthStore store{db, [this] { return now; }, 3'600'000, "tvn_pat_"};
  for (const auto& c : cases) {
    const auto signed_in = store.issue_tokens(user);
    const auto elsewhere = store.issue_tokens(user);  // another sign-in of the same user
    const auto rotated = store.refresh(signed_in.refresh_token);
    ASSERT_TRUE(rotated);
    now += c.reuse_after_ms;
    EXPECT_FALSE(store.refresh(signed_in.refresh_token)) << c.reuse_after_ms;
    EXPECT_EQ(store.authenticate(rotated->access_token).has_value(), c.family_survives) << c.reuse_after_ms;
    const auto next = store.refresh(rotated->refresh_token);
    EXPECT_EQ(next.has_value(), c.family_survives) << c.reuse_after_ms;
    EXPECT_TRUE(store.authenticate(elsewhere.access_token)) << "other sign-ins are untouched";
    EXPECT_TRUE(store.refresh(elsewhere.refresh_token));
    now -= c.reuse_after_ms;
  }
}

TEST_F(AuthStoreTest, ACodeIsRedeemedOnlyForTheRedirectAddressItWasIssuedFor) {
  const std::string callback = "http://localhost:4747/callback";
  const struct {
    std::optional<std::string_view> presented;
    bool redeemed;
  } cases[] = {{callback, true}, {std::nullopt, true}, {"http://localhost:4747/other", false}, {"", false}};
  for (const auto& c : cases) {
    const auto code = store.issue_code(user, callback);
    EXPECT_EQ(store.exchange_code(code, c.presented).has_value(), c.redeemed) << c.presented.value_or("-");
    EXPECT_FALSE(store.exchange_code(code, callback)) << "tried once, spent";
  }
}

TEST(Migrations, ReopeningAStoreKeepsItsVersionAndData) {
  const auto path =
      std::filesystem::temp_directory_path() / ("tavrin-migrations-" + std::to_string(::getpid()) + ".db");
  {
    Database db = Database::open(path.string());
    const int version = migrate(db);
    EXPECT_GE(version, 1);
    AuthStore(
        db, [] { return int64_t{0}; }, 1000, "tvn_pat_")
        .user_for_email("kept@example.com");
  }
  {
    Database db = Database::open(path.string());
    const int before = schema_version(db);
    EXPECT_EQ(migrate(db), before);
    db.read([](const Connection& sql) {
      auto count = sql.query("SELECT COUNT(*) AS users FROM users");
      ASSERT_TRUE(count.step());
      EXPECT_EQ(count.integer("users"), 1);
      auto mode = sql.query("PRAGMA journal_mode");
      ASSERT_TRUE(mode.step());
      EXPECT_EQ(mode.text("journal_mode"), "wal");
    });
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
}

}  // namespace
}  // namespace tavrin::service

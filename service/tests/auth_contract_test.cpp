// Sign-in through the form, token exchange, refresh rotation and the 401s, against the real binary.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "build_settings.h"
#include "contract_fixture.h"

namespace tavrin::service::testing {
namespace {

class AuthContract : public ServiceContract {
 protected:
  int me_status(const std::string& token) {
    const auto res = client->Get("/me", bearer(token));
    return res ? res->status : -1;
  }
};

TEST_F(AuthContract, FormSignInGivesTokensForThatUserAndTheCodeWorksOnce) {
  const auto signed_in = sign_in_through_form(*client, "Ada@Example.com");
  EXPECT_EQ(signed_in.email, "ada@example.com");
  const auto me = client->Get("/me", bearer(signed_in.access_token));
  ASSERT_TRUE(me);
  ASSERT_EQ(me->status, 200);
  EXPECT_EQ(json::parse(me->body)["user"], (json{{"id", signed_in.user_id}, {"email", "ada@example.com"}}));

  const auto again = client->Post("/auth/token", json{{"code", signed_in.code}}.dump(), "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 400);
  EXPECT_EQ(json::parse(again->body)["error"]["code"], "invalid_grant");

  // The same email signs in as the same user.
  EXPECT_EQ(sign_in_through_form(*client, "ada@example.com").user_id, signed_in.user_id);
}

TEST_F(AuthContract, SignInPageTitleFollowsTheScreenHint) {
  const std::pair<std::string, std::string> cases[] = {
      {"sign-up", "Create your account"}, {"sign-in", "Sign in to Tavrin"}, {"", "Sign in to Tavrin"}};
  for (const auto& [hint, title] : cases) {
    const auto res = client->Get(
        "/auth/sign-in",
        {{"redirect_uri", "http://localhost:4747/callback"}, {"state", "s"}, {"screen_hint", hint}},
        httplib::Headers{});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("<h1>" + title + "</h1>"), std::string::npos) << hint;
  }
}

TEST_F(AuthContract, OnlyLoopbackRedirectAddressesAreAccepted) {
  const std::pair<std::string, bool> cases[] = {
      {"http://localhost:4747/callback", true},
      {"http://127.0.0.1:5173/callback", true},
      {"http://localhost:5173", true},
      {"https://localhost:4747/callback", false},
      {"http://example.com/callback", false},
      {"http://localhost.example.com:4747/callback", false},
      {"http://localhost:4747@example.com/callback", false},
      {"http://127.0.0.1:4747/callback#fragment", false},
      {"http://127.0.0.1:99999/callback", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& [uri, accepted] : cases) {
    const auto url =
        client->Get("/auth/authorize-url", {{"redirect_uri", uri}, {"state", "s"}}, httplib::Headers{});
    ASSERT_TRUE(url);
    EXPECT_EQ(url->status, accepted ? 200 : 400) << uri;
    // The form post is where the browser is sent away: it must refuse the same addresses.
    const auto posted = client->Post(
        "/auth/sign-in", httplib::Params{{"redirect_uri", uri}, {"state", "s"}, {"email", "a@b.io"}});
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, accepted ? 302 : 400) << uri;
    if (!accepted) {
      EXPECT_NE(json::parse(url->body)["error"]["message"].get<std::string>().find("redirect_uri"),
                std::string::npos);
      EXPECT_FALSE(posted->has_header("Location")) << uri;
    }
  }
  const auto missing = client->Get("/auth/authorize-url?state=s");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 400);
  EXPECT_NE(missing->body.find("redirect_uri"), std::string::npos);
}

TEST_F(AuthContract, RefreshRotatesBothTokensAndSpendsTheOldRefreshToken) {
  const auto signed_in = sign_in_through_form(*client, "rota@example.com");
  auto refresh = [&](const std::string& token) {
    return client->Post("/auth/refresh", json{{"refresh_token", token}}.dump(), "application/json");
  };
  const auto first = refresh(signed_in.refresh_token);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  const auto rotated = json::parse(first->body);
  EXPECT_NE(rotated["accessToken"], signed_in.access_token);
  EXPECT_NE(rotated["refreshToken"], signed_in.refresh_token);
  EXPECT_EQ(rotated["user"]["id"], signed_in.user_id);
  EXPECT_EQ(me_status(rotated["accessToken"]), 200);

  const auto replayed = refresh(signed_in.refresh_token);
  ASSERT_TRUE(replayed);
  EXPECT_EQ(replayed->status, 401);
  const auto next = refresh(rotated["refreshToken"]);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST_F(AuthContract, ExpiredAccessTokensAnswer401UntilRefreshed) {
  const auto signed_in = sign_in_through_form(*client, "expiry@example.com");
  ASSERT_EQ(client->Post("/__test__/expire-tokens", "{}", "application/json")->status, 200);
  EXPECT_EQ(me_status(signed_in.access_token), 401);
  const auto refreshed = client->Post(
      "/auth/refresh", json{{"refresh_token", signed_in.refresh_token}}.dump(), "application/json");
  ASSERT_EQ(refreshed->status, 200);
  EXPECT_EQ(me_status(json::parse(refreshed->body)["accessToken"]), 200);
}

TEST_F(AuthContract, RequestsWithoutAValidBearerAnswer401WithAJsonError) {
  const std::pair<std::string, std::string> routes[] = {{"GET", "/me"},
                                                        {"GET", "/sessions"},
                                                        {"GET", "/runs"},
                                                        {"GET", "/preferences"},
                                                        {"POST", "/chat"},
                                                        {"GET", "/runs/run_x/events"},
                                                        {"GET", "/usage/sessions/thr_x"},
                                                        {"POST", "/tokens"}};
  const httplib::Headers credentials[] = {{},
                                          {{"Authorization", "Bearer not-a-token"}},
                                          {{"Authorization", "Basic YTpi"}},
                                          {{"Authorization", "Bearer "}}};
  for (const auto& [method, path] : routes) {
    for (const auto& headers : credentials) {
      const auto res = method == "GET" ? client->Get(path, headers)
                                       : client->Post(path, headers, "{}", "application/json");
      ASSERT_TRUE(res) << path;
      EXPECT_EQ(res->status, 401) << method << " " << path;
      EXPECT_EQ(json::parse(res->body)["error"]["code"], "unauthorized") << path;
      EXPECT_TRUE(res->has_header("x-request-id"));
    }
  }
}

TEST_F(AuthContract, UserTokensCarryThePrefixOutliveAccessTokensAndStopWhenRevoked) {
  const auto signed_in = sign_in_through_form(*client, "pat@example.com");
  const auto created =
      client->Post("/tokens", bearer(signed_in.access_token), R"({"name":"cli"})", "application/json");
  ASSERT_EQ(created->status, 200);
  const auto answer = json::parse(created->body);
  const std::string token = answer["token"];
  EXPECT_TRUE(token.starts_with(tavrin::settings::kUserTokenPrefix));

  ASSERT_EQ(client->Post("/__test__/expire-tokens", "{}", "application/json")->status, 200);
  EXPECT_EQ(me_status(signed_in.access_token), 401);
  EXPECT_EQ(me_status(token), 200);

  const auto listed = client->Get("/tokens", bearer(token));
  ASSERT_EQ(listed->status, 200);
  EXPECT_EQ(json::parse(listed->body)["tokens"].size(), 1u);
  EXPECT_EQ(json::parse(listed->body)["tokens"][0].count("token"), 0u) << "the secret is shown only once";

  ASSERT_EQ(client->Delete("/tokens/" + answer["id"].get<std::string>(), bearer(token))->status, 200);
  EXPECT_EQ(me_status(token), 401);
}

TEST_F(AuthContract, SecretsAreNotStoredInTheClear) {
  const auto signed_in = sign_in_through_form(*client, "vault@example.com");
  const auto minted =
      client->Post("/__test__/mint-token", R"({"email":"vault@example.com"})", "application/json");
  const std::string user_token = json::parse(minted->body)["token"];
  EXPECT_EQ(me_status(user_token), 200);
  service.stop();  // checkpoint the write-ahead log into the database file

  std::string stored;
  for (const auto& entry : std::filesystem::directory_iterator(service.data_dir())) {
    std::ifstream file(entry.path(), std::ios::binary);
    stored.append(std::istreambuf_iterator<char>(file), {});
  }
  ASSERT_NE(stored.find("vault@example.com"), std::string::npos) << "the data folder holds the store";
  for (const auto& secret : {signed_in.access_token, signed_in.refresh_token, signed_in.code, user_token}) {
    EXPECT_EQ(stored.find(secret), std::string::npos);
  }
}

// A refresh token unused for its lifetime no longer renews the sign-in; one used in time does, and the
// token it gets has a fresh lifetime of its own.
TEST(AuthRefreshLifetime, RefreshTokensExpireUnlessUsedWithinTheirLifetime) {
  ServiceProcess service(ServiceOptions{.extra_args = {"--refresh-ttl", "2"}});
  auto client = service.client();
  const auto refresh = [&](const std::string& token) {
    return client->Post("/auth/refresh", json{{"refresh_token", token}}.dump(), "application/json");
  };
  const auto idle = sign_in_through_form(*client, "idle@example.com");
  const auto active = sign_in_through_form(*client, "active@example.com");
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const auto renewed = refresh(active.refresh_token);
  ASSERT_EQ(renewed->status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));

  EXPECT_EQ(refresh(idle.refresh_token)->status, 401);
  const auto again = refresh(json::parse(renewed->body)["refreshToken"]);
  EXPECT_EQ(again->status, 200);
  // An expired token is refused, not taken for a stolen one: the sign-in's access token still works.
  EXPECT_EQ(client->Get("/me", bearer(idle.access_token))->status, 200);
}

TEST_F(AuthContract, SignOutEndsThatSignInOnTheServiceAndNoOther) {
  const auto leaving = sign_in_through_form(*client, "twice@example.com");
  const auto staying = sign_in_through_form(*client, "twice@example.com");
  // The sign-in renewed once: sign-out ends the whole family, the renewed tokens too.
  const auto renewed = json::parse(
      client->Post("/auth/refresh", json{{"refresh_token", leaving.refresh_token}}.dump(), "application/json")
          ->body);
  const auto signed_out =
      client->Post("/auth/sign-out", bearer(renewed["accessToken"]),
                   json{{"refresh_token", renewed["refreshToken"]}}.dump(), "application/json");
  ASSERT_EQ(signed_out->status, 200);
  EXPECT_EQ(json::parse(signed_out->body)["signedOut"], true);

  EXPECT_EQ(me_status(renewed["accessToken"]), 401);
  EXPECT_EQ(
      client
          ->Post("/auth/refresh", json{{"refresh_token", renewed["refreshToken"]}}.dump(), "application/json")
          ->status,
      401);
  EXPECT_EQ(me_status(staying.access_token), 200);
  EXPECT_EQ(
      client->Post("/auth/refresh", json{{"refresh_token", staying.refresh_token}}.dump(), "application/json")
          ->status,
      200);
  // Signing out again, or with tokens the service never issued, still lets a client finish its sign-out.
  for (const auto& body :
       {json{{"refresh_token", renewed["refreshToken"]}}, json{{"refresh_token", "tvn_rt_x"}}}) {
    const auto repeated = client->Post("/auth/sign-out", body.dump(), "application/json");
    EXPECT_EQ(repeated->status, 200);
  }
  // An access token alone identifies its sign-in too.
  const auto by_access = sign_in_through_form(*client, "access-only@example.com");
  EXPECT_EQ(client->Post("/auth/sign-out", bearer(by_access.access_token), "", "application/json")->status,
            200);
  EXPECT_EQ(
      client
          ->Post("/auth/refresh", json{{"refresh_token", by_access.refresh_token}}.dump(), "application/json")
          ->status,
      401);
  EXPECT_EQ(client->Post("/auth/sign-out", "", "application/json")->status, 400);
}

}  // namespace
}  // namespace tavrin::service::testing

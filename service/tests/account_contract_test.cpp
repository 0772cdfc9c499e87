// The account side over HTTP against the real binary: access tokens, devices, model keys, feedback,
// account deletion and the hardened sign-in.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "contract_fixture.h"

namespace tavrin::service::testing {
namespace {

class AccountContract : public SignedInContract {
 protected:
  explicit AccountContract(ServiceOptions options = {})
      : SignedInContract("account@example.com", std::move(options)) {}

  // Sends a JSON request as `token` and answers the status and the parsed body (null when not JSON).
  std::pair<int, json> call(const std::string& method, const std::string& path, const json& body = nullptr,
                            const std::string& token = "", httplib::Headers headers = {}) {
    const std::string bearer_token = token.empty() ? user.access_token : token;
    headers.emplace("Authorization", "Bearer " + bearer_token);
    const std::string text = body.is_null() ? "" : body.dump();
    httplib::Result res = method == "GET"      ? client->Get(path, headers)
                          : method == "DELETE" ? client->Delete(path, headers)
                          : method == "PUT"    ? client->Put(path, headers, text, "application/json")
                          : method == "PATCH"  ? client->Patch(path, headers, text, "application/json")
                                               : client->Post(path, headers, text, "application/json");
    if (!res) return {-1, nullptr};
    return {res->status, json::parse(res->body, nullptr, false)};
  }

  // Everything the data folder holds, as bytes, after the service checkpointed its log.
  std::string stored_bytes() {
    service.stop();
    std::string stored;
    for (const auto& entry : std::filesystem::directory_iterator(service.data_dir())) {
      std::ifstream file(entry.path(), std::ios::binary);
      stored.append(std::istreambuf_iterator<char>(file), {});
    }
    return stored;
  }
};

TEST_F(AccountContract, ATokenSecretIsShownOnceWorksAsABearerAndStopsWhenRevoked) {
  const auto [status, created] = call("POST", "/tokens", {{"name", "ci-box"}});
  ASSERT_EQ(status, 200) << created;
  const std::string secret = created["token"];
  const std::string prefix = created["token_prefix"];
  EXPECT_TRUE(secret.starts_with(prefix));
  EXPECT_LT(prefix.size(), secret.size() / 2) << "only a recognisable start is kept";
  EXPECT_EQ(call("GET", "/me", nullptr, secret).first, 200);

  const auto listed = call("GET", "/tokens").second["tokens"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["token_prefix"], prefix);
  EXPECT_FALSE(listed[0].contains("token")) << "the secret is never shown again";
  EXPECT_TRUE(listed[0]["last_used_at"].is_string()) << "using it is recorded";
  EXPECT_TRUE(listed[0]["revoked_at"].is_null());

  EXPECT_EQ(call("DELETE", "/tokens/" + created["id"].get<std::string>()).first, 200);
  EXPECT_EQ(call("GET", "/me", nullptr, secret).first, 401);
  const auto after = call("GET", "/tokens").second["tokens"];
  ASSERT_EQ(after.size(), 1u) << "revoked tokens stay listed";
  EXPECT_TRUE(after[0]["revoked_at"].is_string());

  const auto refused = call("POST", "/tokens", {{"name", ""}});
  EXPECT_EQ(refused.first, 400);
  EXPECT_TRUE(refused.second["error"].is_string()) << "the panel shows the error text as it is";
}

TEST_F(AccountContract, ReportedDevicesAreListedRenamedAndMadePrimary) {
  const auto [no_devices_status, empty] = call("GET", "/devices");
  EXPECT_EQ(empty["devices"], json::array());
  EXPECT_EQ(empty["thisInstallId"], "unknown");

  ASSERT_EQ(call("POST", "/devices/report",
                 {{"installId", "inst-a"}, {"name", "ada-laptop"}, {"platform", "linux"}})
                .first,
            200);
  const auto reported =
      call("POST", "/devices/report", {{"installId", "inst-b"}, {"name", "ada-desk"}, {"model", "Mac14,2"}})
          .second["devices"];
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0]["install_id"], "inst-a");
  EXPECT_EQ(reported[0]["is_primary"], true) << "the first device is primary";
  EXPECT_EQ(reported[1]["is_primary"], false);
  const std::string desk = reported[1]["id"];

  const auto mine = call("GET", "/devices", nullptr, "", {{"X-Tavrin-Install-Id", "inst-b"}}).second;
  EXPECT_EQ(mine["thisInstallId"], "inst-b");

  const auto primary = call("PUT", "/devices/primary", {{"deviceId", desk}}).second["devices"];
  ASSERT_EQ(primary.size(), 2u);
  EXPECT_EQ(primary[0]["id"], desk);
  EXPECT_EQ(primary[0]["is_primary"], true);
  EXPECT_EQ(primary[1]["is_primary"], false) << "one primary at a time";

  const struct {
    std::string name;
    int status;
    json custom_name;
  } renames[] = {
      {"Desk in the attic", 200, "Desk in the attic"},
      {std::string(120, 'x'), 200, std::string(120, 'x')},
      {std::string(121, 'x'), 400, std::string(120, 'x')},
      {"", 200, nullptr},
  };
  for (const auto& rename : renames) {
    const auto [status, body] = call("PUT", "/devices/rename", {{"deviceId", desk}, {"name", rename.name}});
    EXPECT_EQ(status, rename.status) << rename.name.size();
    const auto listed = call("GET", "/devices").second["devices"];
    EXPECT_EQ(listed[0]["custom_name"], rename.custom_name) << rename.name.size();
    EXPECT_EQ(listed[0]["name"], "ada-desk") << "the reported name stays";
  }
  EXPECT_EQ(call("PUT", "/devices/primary", {{"deviceId", "dev_unknown"}}).first, 404);
  const auto other = sign_in_through_form(*client, "other@example.com");
  EXPECT_EQ(call("PUT", "/devices/primary", {{"deviceId", desk}}, other.access_token).first, 404)
      << "another user's device is not found";
}

TEST_F(AccountContract, ModelKeysAreSealedNeverReturnedAndGateTheActiveSource) {
  const std::string secret = "sk-ant-api03-contract-secret-0123456789";
  const auto initial = call("GET", "/model-keys").second;
  EXPECT_EQ(initial["activeSource"], "local");
  ASSERT_GE(initial["keys"].size(), 2u);
  for (const auto& key : initial["keys"]) EXPECT_EQ(key["configured"], false);

  EXPECT_EQ(call("PUT", "/model-keys/active", {{"source", "anthropic"}}).first, 409)
      << "a provider without a key cannot be the source";
  EXPECT_EQ(call("PUT", "/model-keys/active", {{"source", "nonsense"}}).first, 400);
  EXPECT_EQ(call("POST", "/model-keys/anthropic", {{"apiKey", "short"}}).first, 400);
  EXPECT_EQ(call("POST", "/model-keys/nonsense", {{"apiKey", secret}}).first, 404);

  ASSERT_EQ(call("POST", "/model-keys/anthropic", {{"apiKey", secret}}).first, 200);
  const auto saved = call("GET", "/model-keys").second;
  EXPECT_EQ(saved.dump().find(secret), std::string::npos) << "the key is never given back";
  EXPECT_EQ(
      saved["keys"][0],
      (json{{"provider", "anthropic"}, {"configured", true}, {"updatedAt", saved["keys"][0]["updatedAt"]}}));
  EXPECT_TRUE(saved["keys"][0]["updatedAt"].is_string());

  const auto [set_status, set] = call("PUT", "/model-keys/active", {{"source", "anthropic"}});
  EXPECT_EQ(set_status, 200);
  EXPECT_EQ(set["activeSource"], "anthropic");
  ASSERT_EQ(call("DELETE", "/model-keys/anthropic").first, 200);
  EXPECT_EQ(call("GET", "/model-keys").second["activeSource"], "local")
      << "removing the active provider's key falls back to local";
  EXPECT_EQ(call("DELETE", "/model-keys/anthropic").first, 404);

  ASSERT_EQ(call("POST", "/model-keys/openai", {{"apiKey", secret}}).first, 200);
  EXPECT_EQ(stored_bytes().find(secret), std::string::npos) << "keys are encrypted at rest";
}

TEST_F(AccountContract, FeedbackIsValidatedAndStored) {
  const struct {
    json body;
    int status;
  } cases[] = {
      {{{"message", "The chart is lovely"}, {"kind", "feature"}}, 200},
      {{{"message", "It crashed"}, {"kind", "bug"}}, 200},
      {{{"message", ""}, {"kind", "bug"}}, 400},
      {{{"message", "hi"}, {"kind", "rant"}}, 400},
      {{{"message", 7}, {"kind", "other"}}, 400},
      {{{"kind", "other"}}, 400},
  };
  for (const auto& c : cases) {
    const auto [status, body] = call("POST", "/feedback", c.body);
    EXPECT_EQ(status, c.status) << c.body;
    if (status != 200) {
      EXPECT_TRUE(body["error"].is_string()) << c.body;
    }
  }
  EXPECT_NE(stored_bytes().find("The chart is lovely"), std::string::npos);
}

class FeedbackOffContract : public AccountContract {
 protected:
  FeedbackOffContract() : AccountContract(ServiceOptions{.extra_args = {"--feedback-unavailable"}}) {}
};

TEST_F(FeedbackOffContract, FeedbackAnswers503WhenNotSetUp) {
  EXPECT_EQ(call("POST", "/feedback", {{"message", "hello"}, {"kind", "other"}}).first, 503);
}

TEST_F(AccountContract, DeletingTheAccountRemovesTheUserAndEverythingOfTheirsOnly) {
  const auto other = sign_in_through_form(*client, "neighbour@example.com");
  for (const std::string& token : {user.access_token, other.access_token}) {
    const auto chat = submit_chat(*client, token, {{"message", "remember me"}, {"anonymous", false}},
                                  "key-" + token.substr(7, 8));
    ASSERT_EQ(chat.status, 200);
    read_run_events(*client, token, chat.run_id, 0);
  }
  const std::string pat = call("POST", "/tokens", {{"name", "cli"}}).second["token"];
  call("POST", "/devices/report", {{"installId", "inst-a"}, {"name", "laptop"}});
  call("POST", "/model-keys/openai", {{"apiKey", "sk-proj-0123456789abcdef"}});
  call("PATCH", "/preferences", {{"preferences", {{"anonymousMode", true}}}});

  const auto [status, body] = call("DELETE", "/account");
  EXPECT_EQ(status, 200) << body;
  EXPECT_EQ(call("GET", "/me").first, 401) << "the session ends with the account";
  EXPECT_EQ(call("GET", "/me", nullptr, pat).first, 401) << "and so do its access tokens";
  const auto refreshed =
      client->Post("/auth/refresh", json{{"refresh_token", user.refresh_token}}.dump(), "application/json");
  EXPECT_EQ(refreshed->status, 401);

  // Signing in again with the same email starts from nothing.
  const auto again = sign_in_through_form(*client, "account@example.com");
  EXPECT_NE(again.user_id, user.user_id);
  EXPECT_EQ(call("GET", "/sessions", nullptr, again.access_token).second["sessions"], json::array());
  EXPECT_EQ(call("GET", "/runs", nullptr, again.access_token).second["runs"], json::array());
  EXPECT_EQ(call("GET", "/tokens", nullptr, again.access_token).second["tokens"], json::array());
  EXPECT_EQ(call("GET", "/devices", nullptr, again.access_token).second["devices"], json::array());
  EXPECT_EQ(call("GET", "/model-keys", nullptr, again.access_token).second["keys"][1]["configured"], false);

  EXPECT_EQ(call("GET", "/sessions", nullptr, other.access_token).second["sessions"].size(), 1u)
      << "other users keep theirs";
}

TEST_F(AccountContract, ASignInCodeIsRefusedForAnotherRedirectAddress) {
  const struct {
    json redirect_uri;
    int status;
  } cases[] = {
      {"http://127.0.0.1:4747/elsewhere", 400},
      {"http://localhost:4747/callback", 200},
      {nullptr, 200},
  };
  for (const auto& c : cases) {
    const std::string email = "bound-" + std::to_string(&c - cases) + "@example.com";
    // The form flow exchanges the code itself, so take a fresh one the way the browser would get it.
    const auto authorize =
        client->Get("/auth/authorize-url",
                    httplib::Params{{"redirect_uri", "http://localhost:4747/callback"}, {"state", "s"}}, {});
    ASSERT_EQ(authorize->status, 200);
    const auto posted =
        client->Post("/auth/sign-in", httplib::Params{{"email", email},
                                                      {"redirect_uri", "http://localhost:4747/callback"},
                                                      {"state", "s"}});
    ASSERT_EQ(posted->status, 302);
    const std::string location = posted->get_header_value("Location");
    const auto code_at = location.find("code=") + 5;
    const std::string code = location.substr(code_at, location.find('&', code_at) - code_at);
    json exchange = {{"code", code}};
    if (!c.redirect_uri.is_null()) exchange["redirect_uri"] = c.redirect_uri;
    const auto res = client->Post("/auth/token", exchange.dump(), "application/json");
    EXPECT_EQ(res->status, c.status) << c.redirect_uri;
    if (c.status != 200) {
      EXPECT_EQ(json::parse(res->body)["error"]["code"], "invalid_grant");
      exchange["redirect_uri"] = "http://localhost:4747/callback";
      EXPECT_EQ(client->Post("/auth/token", exchange.dump(), "application/json")->status, 400)
          << "a code tried with the wrong address is spent";
    }
  }
}

TEST_F(AccountContract, ARefreshTokenReusedRightAfterRotationIsOnlyRefused) {
  const auto refresh = [&](const std::string& token) {
    return client->Post("/auth/refresh", json{{"refresh_token", token}}.dump(), "application/json");
  };
  const auto rotated = refresh(user.refresh_token);
  ASSERT_EQ(rotated->status, 200);
  const auto pair = json::parse(rotated->body);
  EXPECT_EQ(refresh(user.refresh_token)->status, 401) << "two clients racing: the loser is refused";
  EXPECT_EQ(call("GET", "/me", nullptr, pair["accessToken"]).first, 200) << "the winner keeps working";
  EXPECT_EQ(refresh(pair["refreshToken"])->status, 200);
}

}  // namespace
}  // namespace tavrin::service::testing

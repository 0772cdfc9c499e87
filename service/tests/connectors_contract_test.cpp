// Connectors over HTTP against the real binary: the catalog, connecting by key, the browser consent page
// and disconnecting.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "contract_fixture.h"

namespace tavrin::service::testing {
namespace {

const std::string kLinearKey = "lin_api_0123456789abcdefghijABCDEFGHIJklmnop";

class ConnectorsContract : public SignedInContract {
 protected:
  ConnectorsContract() : SignedInContract("connectors@example.com") {}

  std::pair<int, json> call(const std::string& method, const std::string& path,
                            const std::string& body = "") {
    const auto headers = bearer(user.access_token);
    httplib::Result res = method == "GET"      ? client->Get(path, headers)
                          : method == "DELETE" ? client->Delete(path, headers)
                                               : client->Post(path, headers, body, "application/json");
    if (!res) return {-1, nullptr};
    return {res->status, json::parse(res->body, nullptr, false)};
  }

  // The user's connection to `id`, or null.
  json connection(const std::string& id) {
    const auto [status, body] = call("GET", "/connections");
    EXPECT_EQ(status, 200);
    for (const auto& entry : body["connections"])
      if (entry["id"] == id) return entry;
    return nullptr;
  }

  // Starts a browser authorisation and answers the consent page's path on this service.
  std::string start_oauth(const std::string& id) {
    const auto [status, body] = call("POST", "/connections/oauth/" + id + "/start");
    EXPECT_EQ(status, 200) << body;
    const std::string url = body.value("url", "");
    EXPECT_TRUE(url.starts_with(service.origin() + "/")) << url;
    return url.substr(std::min(url.size(), service.origin().size()));
  }
};

TEST_F(ConnectorsContract, TheCatalogOffersKeyAndBrowserConnectors) {
  const auto [status, body] = call("GET", "/connections/catalog");
  ASSERT_EQ(status, 200);
  const auto& catalog = body["catalog"];
  ASSERT_GE(catalog.size(), 4u);
  std::map<std::string, json> by_id;
  for (const auto& entry : catalog) {
    ASSERT_TRUE(entry["id"].is_string() && entry["name"].is_string() && entry["authType"].is_string())
        << entry;
    by_id[entry["id"]] = entry;
  }
  EXPECT_EQ(by_id["linear"]["authType"], "api_key");
  EXPECT_TRUE(by_id["linear"]["apiKeyHelp"].is_string()) << "a key connector says where its key is found";
  EXPECT_EQ(by_id["attio"]["authType"], "oauth2");
  EXPECT_EQ(call("GET", "/connections").second["connections"], json::array());
  EXPECT_EQ(client->Get("/connections/catalog")->status, 401);
}

TEST_F(ConnectorsContract, AKeyIsCheckedBeforeItConnects) {
  struct Case {
    std::string connector;
    std::string body;
    int status;
  };
  const Case refused[] = {
      {"linear", R"({"apiKey":"sk-ant-0123456789abcdefghijABCDEFGHIJ"})", 400},  // another service's key
      {"linear", R"({"apiKey":"lin_api_abc"})", 400},                            // cut short
      {"linear", R"({"apiKey":"lin_api_0123456789 abcdefghijABCDEFGHIJ"})", 400},
      {"linear", R"({"apiKey":""})", 400},
      {"linear", R"({"apiKey":42})", 400},
      {"linear", R"({})", 400},
      {"linear", R"({"apiKey":)", 400},                                          // not JSON
      {"attio", R"({"apiKey":"lin_api_0123456789abcdefghijABCDEFGHIJ"})", 400},  // connects in the browser
      {"no-such-tool", R"({"apiKey":"lin_api_0123456789abcdefghijABCDEFGHIJ"})", 404},
  };
  for (const auto& c : refused) {
    const auto [status, body] = call("POST", "/connections/" + c.connector, c.body);
    EXPECT_EQ(status, c.status) << c.connector << " " << c.body;
    EXPECT_TRUE(body["error"].is_string() && !body["error"].get<std::string>().empty())
        << "the dialog shows the error text as it is: " << body;
  }
  EXPECT_TRUE(connection("linear").is_null()) << "no refused key connects";

  const auto [status, body] = call("POST", "/connections/linear", json{{"apiKey", kLinearKey}}.dump());
  ASSERT_EQ(status, 200) << body;
  const auto linear = connection("linear");
  EXPECT_EQ(linear["connected"], true);
  EXPECT_EQ(call("GET", "/connections").second.dump().find(kLinearKey), std::string::npos)
      << "the key is never given back";
}

TEST_F(ConnectorsContract, ConnectorKeysAreEncryptedAtRest) {
  ASSERT_EQ(call("POST", "/connections/linear", json{{"apiKey", kLinearKey}}.dump()).first, 200);
  service.stop();
  std::string stored;
  for (const auto& entry : std::filesystem::directory_iterator(service.data_dir())) {
    std::ifstream file(entry.path(), std::ios::binary);
    stored.append(std::istreambuf_iterator<char>(file), {});
  }
  EXPECT_EQ(stored.find(kLinearKey), std::string::npos);
}

TEST_F(ConnectorsContract, ApprovingTheConsentPageConnectsAndTheLinkWorksOnce) {
  const std::string page_path = start_oauth("attio");
  const auto page = client->Get(page_path);
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Attio"), std::string::npos);
  EXPECT_NE(page->body.find("method=\"post\""), std::string::npos)
      << "approval is a form post, never a plain visit";
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"),
            std::string::npos);
  EXPECT_EQ(client->Get(page_path)->status, 200) << "viewing the page again does not spend it";
  EXPECT_TRUE(connection("attio").is_null()) << "nothing connects before the user approves";

  const auto approved = client->Post(page_path, httplib::Params{{"decision", "allow"}});
  ASSERT_EQ(approved->status, 200);
  EXPECT_EQ(connection("attio")["connected"], true);

  EXPECT_EQ(client->Post(page_path, httplib::Params{{"decision", "allow"}})->status, 404) << "single use";
  EXPECT_EQ(client->Get(page_path)->status, 404);
}

TEST_F(ConnectorsContract, DenyingTheConsentPageLeavesTheConnectorUnconnected) {
  const std::string page_path = start_oauth("attio");
  ASSERT_EQ(client->Post(page_path, httplib::Params{{"decision", "deny"}})->status, 200);
  // Listed as turned down, so an app waiting on the browser can stop waiting and say so.
  EXPECT_EQ(connection("attio"), (json{{"id", "attio"}, {"connected", false}, {"declined", true}}));
  EXPECT_EQ(client->Post(page_path, httplib::Params{{"decision", "allow"}})->status, 404)
      << "a denied request cannot be approved afterwards";
  EXPECT_EQ(client->Get("/connections/oauth/consent/" + std::string(64, 'a'))->status, 404);

  // A new request starts afresh; approving it connects, and the denial is no longer listed.
  ASSERT_EQ(client->Post(start_oauth("attio"), httplib::Params{{"decision", "allow"}})->status, 200);
  EXPECT_EQ(connection("attio")["connected"], true);
  EXPECT_FALSE(connection("attio").contains("declined"));
}

TEST_F(ConnectorsContract, ANewerRequestKillsTheEarlierLink) {
  const std::string first = start_oauth("attio");
  const std::string second = start_oauth("attio");
  EXPECT_EQ(client->Get(first)->status, 404);
  EXPECT_EQ(client->Post(first, httplib::Params{{"decision", "allow"}})->status, 404);
  EXPECT_TRUE(connection("attio").is_null());
  ASSERT_EQ(client->Post(second, httplib::Params{{"decision", "allow"}})->status, 200);
  EXPECT_EQ(connection("attio")["connected"], true);
}

TEST_F(ConnectorsContract, BrowserAuthorisationIsOnlyForBrowserConnectors) {
  const auto key_connector = call("POST", "/connections/oauth/linear/start");
  EXPECT_EQ(key_connector.first, 400);
  EXPECT_TRUE(key_connector.second["error"].is_string());
  const auto unknown = call("POST", "/connections/oauth/no-such-tool/start");
  EXPECT_EQ(unknown.first, 404);
  EXPECT_TRUE(unknown.second["error"].is_string());
}

TEST_F(ConnectorsContract, DisconnectingRemovesOnlyThatConnection) {
  ASSERT_EQ(call("POST", "/connections/linear", json{{"apiKey", kLinearKey}}.dump()).first, 200);
  ASSERT_EQ(client->Post(start_oauth("attio"), httplib::Params{{"decision", "allow"}})->status, 200);

  EXPECT_EQ(call("DELETE", "/connections/linear").first, 200);
  EXPECT_TRUE(connection("linear").is_null());
  EXPECT_EQ(connection("attio")["connected"], true);
  EXPECT_EQ(call("DELETE", "/connections/linear").first, 404) << "already disconnected";

  const auto other = sign_in_through_form(*client, "someone-else@example.com");
  const auto theirs = client->Get("/connections", bearer(other.access_token));
  EXPECT_EQ(json::parse(theirs->body)["connections"], json::array()) << "connections belong to one user";
}

}  // namespace
}  // namespace tavrin::service::testing

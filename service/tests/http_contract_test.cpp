// Transport rules every route shares: JSON errors, request ids, CORS for loopback pages, body limits,
// concurrency of long-lived streams, the public routes and the test controls being off by default.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "contract_fixture.h"

namespace tavrin::service::testing {
namespace {

// Drives running service processes over HTTP and checks statuses, headers and JSON bodies. Tests
// on this fixture share its signed-in user and client, sending the access token as a bearer
// header. Tests that need a certain pace, a stopped process or disabled controls start a
// ServiceProcess of their own. The stream tests hold one run open from several threads and poll
// against a 30-second deadline, so a slow machine delays them instead of failing them.
class HttpContract : public SignedInContract {
 protected:
  HttpContract() : SignedInContract("http@example.com") {}
};

TEST_F(HttpContract, BadRequestsGetClearJsonErrors) {
  // Ten bytes over 1 MiB, and not valid JSON either: the expected 413 instead of invalid_json
  // shows that size is judged before the body is parsed.
  const std::string big(1024 * 1024 + 10, 'a');
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::string body;
    int status;
    const char* code;
  };
  // The last row names a run that does not exist, yet expects 400 where the row before it expects
  // 404: the cursor is checked before the run is looked up.
  const Case cases[] = {
      {"malformed JSON", "POST", "/chat", "{\"message\":", 400, "invalid_json"},
      {"not an object", "POST", "/chat", "[1,2]", 400, "invalid_request"},
      {"missing field", "POST", "/auth/token", "{}", 400, "invalid_request"},
      {"wrong type", "PATCH", "/preferences", R"({"preferences":[]})", 400, "invalid_request"},
      {"oversize body", "POST", "/chat", big, 413, "payload_too_large"},
      {"unknown route", "GET", "/nowhere", "", 404, "not_found"},
      {"unknown conversation", "GET", "/sessions/thr_none", "", 404, "not_found"},
      {"unknown run", "GET", "/runs/run_none/events", "", 404, "not_found"},
      {"bad cursor", "GET", "/runs/run_none/events?after_seq=-1", "", 400, "invalid_request"},
  };
  for (const auto& c : cases) {
    // Any method other than GET and PATCH is sent as POST, so a row with a new method needs a
    // branch here first.
    httplib::Result res = c.method == "GET" ? client->Get(c.path, bearer(user.access_token))
                          : c.method == "PATCH"
                              ? client->Patch(c.path, bearer(user.access_token), c.body, "application/json")
                              : client->Post(c.path, bearer(user.access_token), c.body, "application/json");
    // Fatal, because the lines below dereference the result and a failed connection leaves it
    // empty.
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    // Parsing without exceptions turns a non-JSON body into a discarded value, so the next check
    // fails with the case name and the raw text instead of a bare throw.
    const auto body = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << c.name << ": " << res->body;
    EXPECT_EQ(body["error"]["code"], c.code) << c.name;
    EXPECT_TRUE(body["error"]["message"].is_string()) << c.name;
    EXPECT_TRUE(res->has_header("x-request-id")) << c.name;
  }
  EXPECT_EQ(client->Get("/health")->status, 200) << "still serving";
}

TEST_F(HttpContract, JsonAnswersGoOutUncompressedToABrowserThatAcceptsCompression) {
  // Compressing a long answer costs the service far more than sending it over loopback.
  auto headers = bearer(user.access_token);
  // The client has to offer compression, or the absence of Content-Encoding below would prove
  // nothing.
  headers.emplace("Accept-Encoding", "gzip, deflate, br");
  for (const char* path : {"/health", "/sessions", "/preferences"}) {
    const auto res = client->Get(path, headers);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_FALSE(res->has_header("Content-Encoding"))
        << path << ": " << res->get_header_value("Content-Encoding");
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8") << path;
  }
}

TEST_F(HttpContract, LoopbackPagesGetCorsWithTheRunHeadersExposed) {
  const std::pair<std::string, bool> origins[] = {{"http://localhost:5173", true},
                                                  {"http://127.0.0.1:4173", true},
                                                  {"https://example.com", false},
                                                  {"http://localhost.example.com", false}};
  for (const auto& [origin, allowed] : origins) {
    const auto res = client->Get("/health", {{"Origin", origin}});
    // get_header_value gives an empty string for an absent header, which is how a refused origin
    // shows up here.
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), allowed ? origin : "") << origin;
    if (allowed) {
      // A browser hides most response headers from a cross-origin page unless they are listed
      // here. The search is case-sensitive, so the names must be sent in lower case.
      const auto exposed = res->get_header_value("Access-Control-Expose-Headers");
      for (const char* header : {"x-run-id", "x-thread-id", "idempotency-key", "x-request-id"}) {
        EXPECT_NE(exposed.find(header), std::string::npos) << header;
      }
    }
  }
  // The preflight asks for idempotency-key in lower case, while the answer must spell it
  // Idempotency-Key for the find below to match.
  const auto preflight =
      client->Options("/chat", {{"Origin", "http://localhost:5173"},
                                {"Access-Control-Request-Method", "POST"},
                                {"Access-Control-Request-Headers", "authorization,idempotency-key"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Headers").find("Idempotency-Key"),
            std::string::npos);
}

TEST_F(HttpContract, ModelsAndPreferences) {
  const auto models = json::parse(client->Get("/models")->body);
  EXPECT_EQ(models["defaultModelId"], "sonnet");
  ASSERT_GE(models["models"].size(), 3u);
  int unavailable = 0;
  for (const auto& model : models["models"]) {
    for (const char* key : {"id", "displayName", "provider"}) EXPECT_TRUE(model[key].is_string());
    // The comparison binds tighter than +=, so a model adds 1 when it is unavailable and 0
    // otherwise; exactly one must be.
    unavailable += model["available"] == false;
  }
  EXPECT_EQ(unavailable, 1);

  // Nothing has been stored yet, so this reads the default.
  EXPECT_EQ(json::parse(
                client->Get("/preferences", bearer(user.access_token))->body)["preferences"]["anonymousMode"],
            false);
  const auto patched =
      client->Patch("/preferences", bearer(user.access_token),
                    R"({"preferences":{"anonymousMode":true,"theme":"dark"}})", "application/json");
  EXPECT_EQ(json::parse(patched->body)["preferences"], (json{{"anonymousMode", true}, {"theme", "dark"}}));
  // Sends theme alone. anonymousMode must stay true, which shows that a patch merges into the
  // stored preferences and does not replace them.
  client->Patch("/preferences", bearer(user.access_token), R"({"preferences":{"theme":"light"}})",
                "application/json");
  // Read back with a new GET, so the merge is proven stored and not merely echoed by the PATCH.
  EXPECT_EQ(json::parse(client->Get("/preferences", bearer(user.access_token))->body)["preferences"],
            (json{{"anonymousMode", true}, {"theme", "light"}}));
}

TEST_F(HttpContract, InjectedRouteFailuresAnswerTheChosenStatusThenStop) {
  // Arms exactly two failures for /sessions: the two requests in the loop use them up and the
  // third must get through with 200.
  ASSERT_EQ(client
                ->Post("/__test__/fail", R"({"path":"/sessions","status":503,"count":2,"code":"overloaded"})",
                       "application/json")
                ->status,
            200);
  for (int i = 0; i < 2; ++i) {
    const auto res = client->Get("/sessions", bearer(user.access_token));
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(json::parse(res->body)["error"]["code"], "overloaded");
  }
  EXPECT_EQ(client->Get("/sessions", bearer(user.access_token))->status, 200);
}

TEST_F(HttpContract, OpenEventStreamsDoNotStarveOtherRequests) {
  // A process of its own, since the test ends by stopping it.
  ServiceProcess slow(ServiceOptions{.pace_ms = 200});
  auto slow_client = slow.client();
  const auto slow_user = sign_in_through_form(*slow_client, "streams@example.com");
  const auto submission = submit_chat(*slow_client, slow_user.access_token,
                                      {{"message", "a long story"}, {"model", "sonnet"}}, "key-s");
  constexpr int kStreams = 16;
  // Incremented from sixteen reader threads while the main thread polls it.
  std::atomic<int> attached{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < kStreams; ++i) {
    // Each thread takes its own client, so one open stream does not occupy the connection of
    // another.
    readers.emplace_back([&] {
      auto reader = slow.client();
      // Reading starts after seq 0, so seq 1 marks a reader as attached exactly once. Frames
      // without a seq count as 0, and returning false keeps the stream open.
      read_run_events(*reader, slow_user.access_token, submission.run_id, 0, [&](const json& frame) {
        if (frame.value("seq", 0) == 1) ++attached;
        return false;
      });
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (attached < kStreams && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Not fatal, so a shortfall is reported and the test still goes on to stop the service and join
  // its readers.
  EXPECT_EQ(attached, kStreams);
  for (int i = 0; i < 8; ++i) {
    const auto health = slow_client->Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
  }
  slow.stop();  // ends every stream
  // Must follow the stop: the callbacks never ask to hang up, so joining earlier would wait for
  // the run to end by itself.
  for (auto& reader : readers) reader.join();
}

// Linux lists one directory per thread under /proc/<pid>/task, and the iterator leaves out "." and
// "..", so the entries are the thread count. It throws if the process has gone.
size_t thread_count(pid_t pid) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    ++count;
  }
  return count;
}

TEST(HttpContractStreams, StreamsEndWhenTheirClientGoesAway) {
  // Short pace and heartbeat intervals make the service write often; a server commonly notices a
  // vanished peer only when it writes.
  ServiceProcess service(ServiceOptions{.pace_ms = 200, .heartbeat_ms = 100});
  auto client = service.client();
  const auto user = sign_in_through_form(*client, "gone@example.com");
  const auto submission =
      submit_chat(*client, user.access_token, {{"message", "a long story"}, {"model", "sonnet"}}, "key-gone");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let idle keep-alive connections close
  // Taken after the pause, since threads still serving idle connections would raise the baseline
  // and let a leaked stream thread go unnoticed.
  const size_t before = thread_count(service.pid());

  std::vector<std::thread> readers;
  for (int i = 0; i < 6; ++i) {
    readers.emplace_back([&] {
      auto reader = service.client();
      // Hang up as soon as the first frame arrives.
      read_run_events(*reader, user.access_token, submission.run_id, 0, [](const json&) { return true; });
    });
  }
  // All six clients have hung up before the polling starts.
  for (auto& reader : readers) reader.join();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (thread_count(service.pid()) > before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // At most, not equal: the count may also fall below the baseline when other idle threads end.
  EXPECT_LE(thread_count(service.pid()), before) << "a stream thread outlived its client";
}

TEST(HttpContractWithoutControls, TestControlsAreNotReachable) {
  ServiceProcess service(ServiceOptions{.test_controls = false});
  auto client = service.client();
  // Three controls stand in for the group; others used by these tests, such as /__test__/fail, are
  // not tried here. They must answer 404 like any unknown route.
  for (const char* control : {"/__test__/sign-in", "/__test__/stop", "/__test__/expire-tokens"}) {
    const auto res = client->Post(control, R"({"email":"x@example.com"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << control;
  }
  // Shows that the 404s came from a service that was otherwise working.
  EXPECT_EQ(client->Get("/health")->status, 200);
}

}  // namespace
}  // namespace tavrin::service::testing

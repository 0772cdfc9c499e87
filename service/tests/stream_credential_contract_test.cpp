// Event streams keep checking the credential they were opened with: when it is revoked, expires, is signed
// out or its account is deleted, the holder's open notification, run and build streams end by the next
// heartbeat, as every other request with it already fails.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "protocol_client.h"
#include "service_process.h"

namespace tavrin::service::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int kHeartbeatMs = 200;

// One stream read on its own thread until the service ends it (or the test gives up after 20 s).
class OpenStream {
 public:
  OpenStream(const ServiceProcess& service, std::string path, std::string token)
      : reader_([this, client = service.client(), path = std::move(path), token = std::move(token)] {
          client->set_read_timeout(20);
          const auto deadline = steady_clock::now() + std::chrono::seconds(20);
          client->Get(path, bearer(token), [&](const char*, size_t size) {
            bytes_ += size;
            opened_ = true;
            return steady_clock::now() < deadline;
          });
          ended_at_ = steady_clock::now();
          ended_ = true;
        }) {}
  ~OpenStream() { reader_.join(); }

  void wait_open() const {
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (!opened_ && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
    ASSERT_TRUE(opened_) << "the stream never opened";
  }
  // How long after `since` the stream ended; fails when it did not end within `limit`.
  milliseconds ended_after(steady_clock::time_point since, milliseconds limit) const {
    while (!ended_ && steady_clock::now() < since + limit) std::this_thread::sleep_for(milliseconds(10));
    if (!ended_) return limit + milliseconds(1);
    return std::chrono::duration_cast<milliseconds>(ended_at_.load() - since);
  }
  size_t bytes() const { return bytes_; }

 private:
  std::atomic<bool> opened_ = false;
  std::atomic<bool> ended_ = false;
  std::atomic<size_t> bytes_ = 0;
  std::atomic<steady_clock::time_point> ended_at_{};
  std::thread reader_;
};

struct Ending {
  const char* name;
  bool user_token;  // the streams hold a token the user made, else the sign-in's access token
  std::function<void(httplib::Client&, const SignedIn&, const std::string& token_id)> end;
};

TEST(StreamCredentialContract, EveryWayACredentialEndsEndsItsOpenStreams) {
  const std::vector<Ending> endings = {
      {"user token revoked", true,
       [](httplib::Client& client, const SignedIn& user, const std::string& token_id) {
         ASSERT_EQ(client.Delete("/tokens/" + token_id, bearer(user.access_token))->status, 200);
       }},
      {"access token expired", false,
       [](httplib::Client& client, const SignedIn&, const std::string&) {
         ASSERT_EQ(client.Post("/__test__/expire-tokens", "{}", "application/json")->status, 200);
       }},
      {"signed out", false,
       [](httplib::Client& client, const SignedIn& user, const std::string&) {
         ASSERT_EQ(client
                       .Post("/auth/sign-out", json{{"refresh_token", user.refresh_token}}.dump(),
                             "application/json")
                       ->status,
                   200);
       }},
      {"account deleted", false,
       [](httplib::Client& client, const SignedIn& user, const std::string&) {
         ASSERT_EQ(client.Delete("/account", bearer(user.access_token))->status, 200);
       }},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    // A slow, long reply keeps the run stream busy with frames, never reaching a heartbeat.
    ServiceProcess service(ServiceOptions{.pace_ms = 20, .heartbeat_ms = kHeartbeatMs});
    auto client = service.client();
    const auto user = sign_in_through_form(*client, "holder@example.com");
    std::string token = user.access_token;
    std::string token_id;
    if (ending.user_token) {
      const auto made = json::parse(
          client->Post("/tokens", bearer(user.access_token), R"({"name":"cli"})", "application/json")->body);
      token = made["token"];
      token_id = made["id"];
    }
    const auto run =
        submit_chat(*client, token, {{"message", "tell me a long story"}, {"model", "sonnet"}}, "key-long");
    ASSERT_EQ(run.status, 200) << run.body;

    OpenStream notifications(service, "/notifications/stream", token);
    OpenStream events(service, "/runs/" + run.run_id + "/events", token);
    notifications.wait_open();
    events.wait_open();
    std::this_thread::sleep_for(milliseconds(3 * kHeartbeatMs));
    const size_t before = events.bytes();

    const auto ended = steady_clock::now();
    ending.end(*client, user, token_id);
    // By the next heartbeat, with room for a slow machine.
    const milliseconds limit(2 * kHeartbeatMs + 1500);
    EXPECT_LE(notifications.ended_after(ended, limit), limit);
    EXPECT_LE(events.ended_after(ended, limit), limit);
    EXPECT_GT(before, 0u);
    EXPECT_EQ(client->Get("/me", bearer(token))->status, 401);
    // The run itself went on: a new credential of the same user can follow it to its end.
    if (std::string(ending.name) != "account deleted") {
      const auto fresh = sign_in_through_form(*client, "holder@example.com");
      const auto rest = read_run_events(*client, fresh.access_token, run.run_id, 0);
      EXPECT_EQ(rest.status, 200);
      EXPECT_TRUE(stream_violations(rest.frames, run.run_id, run.thread_id, 0).empty()) << rest.body;
    }
  }
}

}  // namespace
}  // namespace tavrin::service::testing

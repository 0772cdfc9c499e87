// Builds are kept like runs: a build followed across a restart of the service, whether it had finished or
// was still running (it then ends failed, with its reason and its notification), and build ids that are
// unique to their turn.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "protocol_client.h"
#include "service_process.h"

namespace tavrin::service::testing {
namespace {

// Follows builds through the real service process: a chat turn starts one, its event stream is
// read to the end, and a restart falls before or after that end. The fixture holds one service,
// one client and one signed-in user. restart() replaces the client but keeps the user, so the
// access token issued before the restart has to work after it too. start_build() also records the
// turn's thread id, which the notification check reads later.
class BuildRestartContract : public ::testing::Test {
 protected:
  // ASSERT_EQ leaves only this helper, so a refused control call is recorded as a failure while
  // the calling test carries on.
  void control(const std::string& name, const json& body) {
    ASSERT_EQ(client->Post("/__test__/" + name, body.dump(), "application/json")->status, 200) << name;
  }
  // A turn whose reply starts a build; answers the build's id.
  std::string start_build(const std::string& key) {
    const auto submission =
        submit_chat(*client, user.access_token, {{"message", "please build the page"}}, key);
    EXPECT_EQ(submission.status, 200) << submission.body;
    thread_id = submission.thread_id;
    for (const auto& frame : read_run_events(*client, user.access_token, submission.run_id, 0).frames) {
      if (frame.value("type", "") == "chat.tool_use_end") {
        // The preview is JSON text held as a string inside the frame, so it is parsed a second
        // time to reach the id. The first finished tool call decides the result.
        return json::parse(frame["data"]["resultPreview"].get<std::string>())["build_id"];
      }
    }
    ADD_FAILURE() << "no build started";
    return {};
  }
  std::vector<json> build_events(const std::string& build_id) {
    // A client of its own keeps the 30 second read timeout to this stream. Get returns once the
    // stream has closed, so the body holds the complete list of events.
    auto reader = service.client();
    reader->set_read_timeout(30);
    const auto res = reader->Get("/builds/" + build_id + "/events", bearer(user.access_token));
    EXPECT_EQ(res->status, 200) << res->body;
    return parse_sse(res->body);
  }
  json notifications() {
    return json::parse(client->Get("/notifications", bearer(user.access_token))->body)["notifications"];
  }
  void restart() {
    service.restart();
    client = service.client();
  }

  ServiceProcess service;
  // Members are initialised in declaration order: the client comes from the service and the
  // sign-in goes through the client, so these lines must keep their order.
  std::unique_ptr<httplib::Client> client = service.client();
  SignedIn user = sign_in_through_form(*client, "builder@example.com");
  std::string thread_id;
};

TEST_F(BuildRestartContract, ABuildRunningAtARestartEndsFailedWithItsReasonAndItsNotification) {
  // At this pace the build is still unfinished when the restart comes.
  control("build-pace", {{"ms", 60000}});
  const std::string build_id = start_build("key-running");
  ASSERT_FALSE(build_id.empty());
  restart();

  const auto events = build_events(build_id);
  // Guards the size() - 2 index below, which would wrap round on a shorter list.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back(), json({{"type", "end"}}));
  const auto& status = events[events.size() - 2]["status"];
  EXPECT_EQ(status["status"], "error");
  EXPECT_EQ(status["error"], "The service stopped before this build finished.");
  const auto sent = notifications();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["kind"], "build_error");
  EXPECT_EQ(sent[0]["chatThreadId"], thread_id);
  EXPECT_EQ(client->Get("/builds/" + build_id + "/thread", bearer(user.access_token))->status, 200);
  // The restart has already ended the build, so there is nothing left to interrupt and the request
  // conflicts.
  EXPECT_EQ(
      client->Post("/builds/" + build_id + "/interrupt", bearer(user.access_token), "", "application/json")
          ->status,
      409);

  // A second restart neither ends it again nor notifies twice.
  restart();
  EXPECT_EQ(notifications().size(), 1u);
  const auto other = sign_in_through_form(*client, "someone-else@example.com");
  EXPECT_EQ(client->Get("/builds/" + build_id + "/events", bearer(other.access_token))->status, 404);
}

TEST_F(BuildRestartContract, AFinishedBuildIsFollowedAfterARestartAsBefore) {
  control("build-pace", {{"ms", 10}});
  const std::string build_id = start_build("key-finished");
  // Reading the stream to its end is also the wait for the build to finish, so the restart below
  // cannot catch it running.
  const auto before = build_events(build_id);
  ASSERT_FALSE(before.empty());
  const auto thread_before = client->Get("/builds/" + build_id + "/thread", bearer(user.access_token))->body;
  restart();
  // The trace again, then the final status and the end (a live reader also saw the statuses between).
  const auto after = build_events(build_id);
  const auto traces = [](const std::vector<json>& events) {
    std::vector<json> kept;
    for (const auto& event : events) {
      if (event["type"] == "trace") kept.push_back(event);
    }
    return kept;
  };
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(traces(after), traces(before));
  EXPECT_EQ(after[after.size() - 2], before[before.size() - 2]);
  EXPECT_EQ(after.back(), before.back());
  // The bodies are compared as raw text, so even a change in field order would fail.
  EXPECT_EQ(client->Get("/builds/" + build_id + "/thread", bearer(user.access_token))->body, thread_before);
  EXPECT_EQ(before[before.size() - 2]["status"]["status"], "shipped");
}

TEST_F(BuildRestartContract, EveryTurnStartsABuildWithItsOwn128BitId) {
  control("build-pace", {{"ms", 10}});
  std::set<std::string> ids;
  // 32 hexadecimal digits of 4 bits each make the 128 bits.
  static const std::regex kShape("build-[0-9a-f]{32}");
  for (int i = 0; i < 4; ++i) {
    // Each pass needs a new key, because a repeated key would answer the earlier run and its
    // build. The set then folds equal ids together, so four distinct ids are needed to reach size
    // 4.
    const std::string id = start_build("key-" + std::to_string(i));
    EXPECT_TRUE(std::regex_match(id, kShape)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 4u);
}

}  // namespace
}  // namespace tavrin::service::testing

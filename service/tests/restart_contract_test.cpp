// What survives a restart of the service, and how a run the restart interrupted ends.
#include <gtest/gtest.h>

#include "protocol_client.h"
#include "service_process.h"

namespace tavrin::service::testing {
namespace {

// Leaves out frames that carry no seq of their own, such as those that only repeat a position in
// afterSeq.
std::vector<json> sequenced(const std::vector<json>& frames) {
  std::vector<json> out;
  for (const auto& frame : frames) {
    if (frame.contains("seq")) out.push_back(frame);
  }
  return out;
}

// Takes a copy of each thing the user can read back, restarts, and compares. The credentials are
// the ones issued before the restart, so the checks also show that they still work.
TEST(RestartContract, EverythingAUserCreatedSurvivesARestart) {
  ServiceProcess service;
  auto client = service.client();
  const auto user = sign_in_through_form(*client, "keep@example.com");
  const auto token = json::parse(
      client->Post("/tokens", bearer(user.access_token), R"({"name":"laptop"})", "application/json")
          ->body)["token"];
  ASSERT_EQ(client
                ->Patch("/preferences", bearer(user.access_token),
                        R"({"preferences":{"anonymousMode":true}})", "application/json")
                ->status,
            200);
  const auto submission =
      submit_chat(*client, user.access_token, {{"message", "remember this"}, {"model", "haiku"}}, "key-keep");
  // Read without a stop condition, so the reader follows the stream until the service ends it. The
  // history fetched next is then the finished one and can be compared as a whole.
  const auto before = read_run_events(*client, user.access_token, submission.run_id, 0).frames;
  const auto history_before =
      client->Get("/sessions/" + submission.thread_id, bearer(user.access_token))->body;

  service.restart();
  client = service.client();

  // Covers both kinds of credential: the access token from sign-in and the named token created
  // through /tokens.
  for (const std::string& credential : {user.access_token, token.get<std::string>()}) {
    EXPECT_EQ(client->Get("/me", bearer(credential))->status, 200);
  }
  EXPECT_EQ(client->Get("/sessions/" + submission.thread_id, bearer(user.access_token))->body,
            history_before);
  EXPECT_EQ(json::parse(
                client->Get("/preferences", bearer(user.access_token))->body)["preferences"]["anonymousMode"],
            true);
  // Cursor 0 asks for the run from its first frame, so the replay must equal the earlier frames in
  // content, number and order.
  EXPECT_EQ(read_run_events(*client, user.access_token, submission.run_id, 0).frames, before);
  const auto refreshed =
      client->Post("/auth/refresh", json{{"refresh_token", user.refresh_token}}.dump(), "application/json");
  EXPECT_EQ(refreshed->status, 200);
  // The key is still known: resubmitting after a restart finds the same run.
  EXPECT_EQ(
      submit_chat(*client, user.access_token, {{"message", "remember this"}, {"model", "haiku"}}, "key-keep")
          .run_id,
      submission.run_id);
}

// A run cut off by the end of the process, however it ended, ends "failed" / "process_interrupted" on the
// next start; a client re-attaching from its cursor sees that frame right after the ones it had.
TEST(RestartContract, ARunInterruptedByTheProcessEndingEndsTerminalOnTheNextStart) {
  // The process is killed, stopped from outside, or stops itself. The trace below prints these as
  // 0, 1 and 2.
  enum class Ending { kCrash, kStop, kSelfStop };
  for (const auto ending : {Ending::kCrash, Ending::kStop, Ending::kSelfStop}) {
    SCOPED_TRACE(static_cast<int>(ending));
    // Each ending gets a service of its own, so the same email and key can be used every time. The
    // pace has to keep the reply running long enough to be cut off in the middle.
    ServiceProcess service(ServiceOptions{.pace_ms = 30});
    auto client = service.client();
    const auto user = sign_in_through_form(*client, "crash@example.com");
    if (ending == Ending::kSelfStop) {
      // Set before the chat is submitted so it is in place when the run starts. Position 8 lies
      // past the 6 at which the reader below lets go.
      ASSERT_EQ(client->Post("/__test__/stop", R"({"afterSeq":8})", "application/json")->status, 200);
    }
    const auto submission = submit_chat(*client, user.access_token,
                                        {{"message", "a long story"}, {"model", "sonnet"}}, "key-crash");
    ASSERT_EQ(submission.status, 200);
    // A frame without a seq counts as 0 and can't stop the reader, so the frame that does stop it
    // has the number the cursor needs.
    const auto partial = read_run_events(*client, user.access_token, submission.run_id, 0,
                                         [](const json& frame) { return frame.value("seq", 0) >= 6; });
    ASSERT_FALSE(partial.frames.empty());
    const int64_t cursor = partial.frames.back()["seq"];

    if (ending == Ending::kCrash) service.kill();
    if (ending == Ending::kStop) service.stop();
    // This ending is the service's own doing, so the test only waits for it. The restart must not
    // come before the old process is gone.
    if (ending == Ending::kSelfStop) service.wait_for_exit();
    service.restart();
    client = service.client();

    const auto rest = read_run_events(*client, user.access_token, submission.run_id, cursor);
    // Starting the check at the cursor means the first numbered frame must be cursor + 1: nothing
    // lost and nothing sent twice. Frames produced after the client let go may come before the
    // final one.
    EXPECT_EQ(stream_violations(rest.frames, submission.run_id, submission.thread_id, cursor),
              std::vector<std::string>{});
    ASSERT_FALSE(rest.frames.empty());
    EXPECT_EQ(rest.frames.back()["type"], "run.state_changed");
    EXPECT_EQ(rest.frames.back()["data"]["state"], "failed");
    EXPECT_EQ(rest.frames.back()["data"]["reasonCode"], "process_interrupted");

    // The user has submitted a single run so far, so the first entry is the interrupted one.
    const auto runs = json::parse(client->Get("/runs", bearer(user.access_token))->body)["runs"];
    EXPECT_EQ(runs[0]["state"], "failed");
    const auto history = json::parse(
        client->Get("/sessions/" + submission.thread_id, bearer(user.access_token))->body)["messages"];
    // The user's message and the cut-off reply, which stays in the history with an error.
    ASSERT_EQ(history.size(), 2u);
    EXPECT_TRUE(history[1]["error"].is_string());
    // Rebuilt from a fresh read starting at 0, not from the partial frames, because the run may
    // have gone on after the reader stopped.
    std::string streamed;
    for (const auto& frame :
         sequenced(read_run_events(*client, user.access_token, submission.run_id, 0).frames)) {
      if (frame["type"] == "chat.token") streamed += frame["data"]["delta"].get<std::string>();
    }
    // A run cut off before any text has no blocks; the stored text then counts as empty and must
    // match an empty stream.
    EXPECT_EQ(
        history[1]["blocks"].empty() ? std::string() : history[1]["blocks"][0]["content"].get<std::string>(),
        streamed)
        << "the part that streamed is kept";
    // The conversation takes new turns again.
    EXPECT_EQ(submit_chat(*client, user.access_token,
                          {{"message", "again"}, {"model", "sonnet"}, {"threadId", submission.thread_id}},
                          "key-next")
                  .status,
              200);
  }
}

}  // namespace
}  // namespace tavrin::service::testing

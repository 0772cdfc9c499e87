// Notifications and builds over HTTP: both stream line shapes, the single winning claim, a build followed
// from running to shipped, its agent thread, and the interrupt before and after the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "protocol_client.h"
#include "service_process.h"

namespace tavrin::service::testing {
namespace {

class WorkContract : public ::testing::Test {
 protected:
  // Drives the service's test controls, which exist because ServiceOptions turns them on by
  // default.
  json control(const std::string& name, const json& body) {
    const auto res = client->Post("/__test__/" + name, body.dump(), "application/json");
    EXPECT_EQ(res->status, 200) << name << ": " << res->body;
    return json::parse(res->body);
  }
  httplib::Result post(const std::string& path) {
    return client->Post(path, bearer(user.access_token), "", "application/json");
  }
  json get(const std::string& path) {
    const auto res = client->Get(path, bearer(user.access_token));
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    return json::parse(res->body);
  }

  // Starts a turn whose reply starts work and answers the work's id, read from the tool step's result.
  std::string start_work(const std::string& message, const char* id_key) {
    // The counter gives each turn its own key, so that a second turn is not taken for a repeat of
    // the first.
    const auto submission =
        submit_chat(*client, user.access_token, {{"message", message}}, "key-" + std::to_string(++turns));
    EXPECT_EQ(submission.status, 200) << submission.body;
    // Kept for the tests that check which conversation a notification points to.
    thread_id = submission.thread_id;
    const auto run = read_run_events(*client, user.access_token, submission.run_id, 0);
    for (const auto& frame : run.frames) {
      if (frame.value("type", "") != "chat.tool_use_end") continue;
      // The preview is JSON text inside a JSON string, so it is parsed a second time. The first
      // finished tool step decides; later ones are not looked at.
      return json::parse(frame["data"]["resultPreview"].get<std::string>())[id_key];
    }
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and the caller gets an empty id to check.
    ADD_FAILURE() << "no tool step in " << run.body;
    return {};
  }

  // Reads a build's event stream to its end and answers the data lines' values.
  std::vector<json> build_events(const std::string& build_id) {
    // The stream gets a client of its own, whose longer read timeout leaves the shared one as it
    // was.
    auto reader = service.client();
    reader->set_read_timeout(60);
    const auto res = reader->Get("/builds/" + build_id + "/events", bearer(user.access_token));
    EXPECT_EQ(res->status, 200);
    return parse_sse(res->body);
  }

  // These members are initialised in the order written, and each needs the one before: the client
  // needs the running service's port, the sign-in needs the client. Every test gets a new fixture,
  // so it starts with its own process and empty data folder.
  ServiceProcess service;
  std::unique_ptr<httplib::Client> client = service.client();
  SignedIn user = sign_in_through_form(*client, "work@example.com");
  std::string thread_id;
  int turns = 0;
};

TEST_F(WorkContract, TheStreamDeliversWholeNotificationsAndIdsAndOneClientWinsTheClaim) {
  std::vector<json> lines;
  std::atomic<bool> open = false;
  std::thread reader([&] {
    auto stream_client = service.client();
    stream_client->set_read_timeout(30);
    std::string buffer;
    stream_client->Get("/notifications/stream", bearer(user.access_token),
                       [&](const char* data, size_t size) {
                         buffer.append(data, size);
                         open = true;
                         // Everything received so far is parsed again on each chunk, because a
                         // chunk may end in the middle of a line. No lock guards the list: the
                         // main thread reads it only after the join.
                         lines = parse_sse(buffer);
                         return lines.size() < 2;  // stop reading after both notifications
                       });
    // Set once more after the request returns, so that a stream which failed without sending a
    // byte does not leave the main thread waiting forever.
    open = true;
  });
  // Published once the stream follows (it opens with a comment line): the first whole, the second by id.
  while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto whole = control(
      "notify",
      {{"email", user.email}, {"kind", "build_done"}, {"title", "TAV-1 shipped"}, {"chatThreadId", "thr_x"}});
  const auto by_id = control(
      "notify", {{"email", user.email}, {"kind", "other"}, {"title", "Heads up"}, {"delivery", "id"}});
  reader.join();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["type"], "notification");
  EXPECT_EQ(lines[0]["notification"]["id"], whole["id"]);
  EXPECT_EQ(lines[0]["notification"]["chatThreadId"], "thr_x");
  // Comparing the whole object also shows that the line carries nothing but the id, not even the
  // title.
  const json expected_id_line = {{"type", "notification_id"}, {"id", by_id["id"]}};
  EXPECT_EQ(lines[1], expected_id_line);

  const auto listed = get("/notifications")["notifications"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], by_id["id"]) << "newest first";
  EXPECT_EQ(listed[1]["kind"], "build_done");

  // Two clients race for the claim; only one wins.
  const std::string id = whole["id"];
  std::atomic<int> won = 0;
  std::vector<std::thread> claimers;
  // Each claimer uses its own client, so the requests can really overlap instead of queueing on
  // one connection. Only a 200 with claimed set to true counts as a win.
  for (int i = 0; i < 4; ++i) {
    claimers.emplace_back([&] {
      auto racer = service.client();
      const auto res =
          racer->Post("/notifications/" + id + "/claim", bearer(user.access_token), "", "application/json");
      if (res && res->status == 200 && json::parse(res->body)["claimed"] == true) ++won;
    });
  }
  for (auto& claimer : claimers) claimer.join();
  EXPECT_EQ(won.load(), 1);

  EXPECT_EQ(post("/notifications/" + std::string(by_id["id"]) + "/read")->status, 200);
  // Index 0 is the notification just marked as read, since the list puts the newest first.
  EXPECT_EQ(get("/notifications")["notifications"][0]["read"], true);
  EXPECT_EQ(post("/notifications/ntf_none/read")->status, 404);
  EXPECT_EQ(post("/notifications/ntf_none/claim")->status, 404);
}

TEST_F(WorkContract, ABuildStreamsFromRunningToShippedAndNotifiesItsConversation) {
  control("build-pace", {{"ms", 500}});  // long enough to open the stream while the build runs
  const std::string build_id = start_work("build the parser", "build_id");
  ASSERT_FALSE(build_id.empty());
  const auto frames = build_events(build_id);
  ASSERT_GE(frames.size(), 3u);
  // Searched for rather than taken from the front, as trace frames may come before the first
  // status.
  const auto first_status =
      std::find_if(frames.begin(), frames.end(), [](const json& f) { return f["type"] == "status"; });
  ASSERT_NE(first_status, frames.end());
  EXPECT_EQ((*first_status)["status"]["status"], "running");
  EXPECT_TRUE((*first_status)["status"]["task"]["identifier"].is_string());
  EXPECT_EQ(frames.back(), json({{"type", "end"}}));
  // The stream closes with the final status followed by the end frame, so the status is the last
  // but one.
  const auto& last = frames[frames.size() - 2];
  ASSERT_EQ(last["type"], "status");
  EXPECT_EQ(last["status"]["status"], "shipped");
  EXPECT_TRUE(last["status"]["durationMs"].is_number());
  EXPECT_EQ(last["status"]["prUrls"].size(), 1u);
  EXPECT_EQ(last["status"]["steerer"]["approve"], true);
  // Starting below zero lets a first status with no output yet pass the check.
  int64_t previous_output = -1;
  int traces = 0;
  for (const auto& frame : frames) {
    if (frame["type"] == "trace") {
      ++traces;
      EXPECT_TRUE(frame["event"]["title"].is_string());
    }
    if (frame["type"] != "status") continue;
    const int64_t output = frame["status"]["usage"]["output"];
    EXPECT_GE(output, previous_output) << "usage only grows";
    previous_output = output;
  }
  EXPECT_GE(traces, 3);
  const auto replay = build_events(build_id);
  // The two extra frames are the final status and the end: a build with 3 traces replays 5 frames.
  // The statuses in between, such as running, are not replayed.
  ASSERT_EQ(replay.size(), static_cast<size_t>(traces) + 2)
      << "a finished build replays its trace and final status";
  EXPECT_EQ(replay[replay.size() - 2], last);

  const auto thread = get("/builds/" + build_id + "/thread")["thread"];
  EXPECT_TRUE(thread["events"].is_array());
  EXPECT_EQ(thread["seededIntent"], "build the parser");
  EXPECT_GE(thread["usageSummary"]["calls"], 1);
  EXPECT_EQ(client->Get("/builds/build-none/thread", bearer(user.access_token))->status, 404);

  const auto notifications = get("/notifications")["notifications"];
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0]["kind"], "build_done");
  // start_work() stored this thread when it sent the message, so the notification must lead back
  // to the conversation that started the build.
  EXPECT_EQ(notifications[0]["chatThreadId"], thread_id);

  const auto again = post("/builds/" + build_id + "/interrupt");
  EXPECT_EQ(again->status, 409) << "a finished build cannot be interrupted";
}

// Each case ends its work in another way and checks both the final status and the kind of
// notification. A stalled build that is interrupted ends as an error and is reported as stalled; a
// check ends as noop and is reported as done.
TEST_F(WorkContract, FaultsAndTheInterruptEndBuildsWithTheirOwnNotification) {
  struct Case {
    const char* name;
    const char* message;
    const char* id_key;
    const char* fault;  // nullptr: none
    bool interrupt;
    const char* status;
    const char* kind;
  };
  const Case cases[] = {
      {"stalled, then interrupted", "build the cache", "build_id", "stall", true, "error", "build_stalled"},
      {"failing", "build the exporter", "build_id", "fail", false, "error", "build_error"},
      {"pre-merge check", "run a pre-merge check", "check_id", nullptr, false, "noop", "build_done"},
  };
  for (const auto& c : cases) {
    // The fault has to be set before the work starts. The last case sets none, so it relies on the
    // "fail" of the case before not reaching it.
    if (c.fault) control("build-fault", {{"mode", c.fault}});
    const std::string id = start_work(c.message, c.id_key);
    if (c.interrupt) {
      const auto res = post("/builds/" + id + "/interrupt");
      ASSERT_EQ(res->status, 200) << c.name << ": " << res->body;
      const auto body = json::parse(res->body);
      EXPECT_EQ(body["ok"], true) << c.name;
      EXPECT_TRUE(body["note"].is_string()) << c.name;
      // The second interrupt is sent before any event is read: the build must count as ended as
      // soon as the first one is answered.
      EXPECT_EQ(post("/builds/" + id + "/interrupt")->status, 409) << c.name;
    }
    const auto frames = build_events(id);
    ASSERT_GE(frames.size(), 2u) << c.name;
    EXPECT_EQ(frames.back()["type"], "end") << c.name;
    // The pointer lookup with a default turns a frame without a status into an empty string, which
    // fails the comparison and lets the remaining cases run.
    EXPECT_EQ(frames[frames.size() - 2].value("/status/status"_json_pointer, ""), c.status) << c.name;
    // The cases share one user and service, so notifications pile up; the newest, at index 0, is
    // the one for this case.
    EXPECT_EQ(get("/notifications")["notifications"][0]["kind"], c.kind) << c.name;
  }
}

TEST_F(WorkContract, AnIncognitoReplyStartsWorkItsCardCanFollow) {
  // start_work() does not fit here: the answer to this request is itself the event stream, with no
  // run to read afterwards. Its tool event has the plain type tool_use_end and the preview at the
  // top level, not under data.
  const auto res = client->Post(
      "/chat", {{"Authorization", "Bearer " + user.access_token}, {"Idempotency-Key", "incognito-1"}},
      json{{"message", "build the widget"}, {"anonymous", true}}.dump(), "application/json");
  ASSERT_EQ(res->status, 200) << res->body;
  std::string build_id;
  for (const auto& event : parse_sse(res->body)) {
    if (event.value("type", "") == "tool_use_end")
      build_id = json::parse(event["resultPreview"].get<std::string>())["build_id"];
  }
  ASSERT_FALSE(build_id.empty()) << res->body;
  // The conversation was incognito, yet the build is followed with the user's ordinary token and
  // must reach shipped like any other.
  const auto frames = build_events(build_id);
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[frames.size() - 2].value("/status/status"_json_pointer, ""), "shipped");
}

}  // namespace
}  // namespace tavrin::service::testing

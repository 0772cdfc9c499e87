// Stopping a reply over the real binary: the run ends "cancelled" once, keeps what streamed, answers the
// same when stopped again or after it ended by itself, and is the owner's alone to stop.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "contract_fixture.h"

namespace tavrin::service::testing {
namespace {

// Submits replies, stops them at chosen moments and compares three accounts of the outcome: the
// answer to the stop, the run's event stream and the stored history. The fixture signs in the
// owner, while cancel() takes a token so that other callers can be tried as well. read_all()
// returns when the stream closes, so it doubles as the wait for the run's end, and history is read
// after it. The free functions reduce frames and history rows to plain text or end states that can
// be compared directly.
class CancelContract : public SignedInContract {
 protected:
  // The default pace leaves time to stop a reply while it is still being written; a derived
  // fixture can pass another.
  explicit CancelContract(ServiceOptions options = {.pace_ms = 20})
      : SignedInContract("stop@example.com", options) {}

  // The key goes into the payload as well as the separate argument, and the two must agree. No
  // thread id is sent, so each new key opens a new conversation.
  Submission submit(const std::string& message, const std::string& key) {
    return submit_chat(
        *client, user.access_token,
        {{"message", message}, {"model", "sonnet"}, {"anonymous", false}, {"idempotencyKey", key}}, key);
  }

  httplib::Result cancel(const std::string& run_id, const std::string& token) {
    return client->Post("/runs/" + run_id + "/cancel", bearer(token), "", "application/json");
  }

  // Cursor 0 asks for the run from its first frame, so the checks cover the whole stream and not
  // just what is left of it.
  std::vector<json> read_all(const Submission& submission) {
    const auto stream = read_run_events(*client, user.access_token, submission.run_id, 0);
    EXPECT_FALSE(stream.timed_out);
    EXPECT_EQ(stream_violations(stream.frames, submission.run_id, submission.thread_id, 0),
              std::vector<std::string>{});
    return stream.frames;
  }

  json history(const std::string& thread_id) {
    const auto res = client->Get("/sessions/" + thread_id, bearer(user.access_token));
    EXPECT_EQ(res->status, 200);
    return json::parse(res->body)["messages"];
  }
};

// Joins the token deltas in the order they arrived, which gives the text a reader had on screen
// when the stream ended.
std::string streamed_text(const std::vector<json>& frames) {
  std::string text;
  for (const auto& frame : frames) {
    if (frame["type"] == "chat.token") text += frame["data"]["delta"].get<std::string>();
  }
  return text;
}

// The stored counterpart of streamed_text(): only text blocks count, so tool blocks in the row do
// not disturb the comparison.
std::string stored_text(const json& row) {
  std::string text;
  for (const auto& block : row["blocks"]) {
    if (block["kind"] == "text") text += block["content"].get<std::string>();
  }
  return text;
}

// Collects every end state and does not stop at the first, so that a run ending twice shows up as
// a size of 2. Changes to states such as "running" are passed over.
std::vector<json> terminal_frames(const std::vector<json>& frames) {
  std::vector<json> out;
  for (const auto& frame : frames) {
    if (frame["type"] != "run.state_changed") continue;
    const auto state = frame["data"]["state"];
    if (state == "succeeded" || state == "failed" || state == "cancelled") out.push_back(frame);
  }
  return out;
}

TEST_F(CancelContract, AStoppedRunEndsCancelledOnceAndKeepsWhatStreamed) {
  const auto submission = submit("Please show python code and explain it at length", "key-stop");
  ASSERT_EQ(submission.status, 200);
  // Stop once the reply has started writing.
  read_run_events(*client, user.access_token, submission.run_id, 0,
                  [](const json& frame) { return frame["type"] == "chat.token"; });

  // The reader above left at the first chat.token frame, so the stop arrives after some text
  // exists and well before a reply of this length is complete.
  const auto stopped = cancel(submission.run_id, user.access_token);
  ASSERT_TRUE(stopped);
  ASSERT_EQ(stopped->status, 200) << stopped->body;
  EXPECT_EQ(json::parse(stopped->body)["run"]["state"], "cancelled");

  const auto frames = read_all(submission);
  const auto ends = terminal_frames(frames);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(frames.back(), ends[0]) << "nothing follows the end";
  EXPECT_EQ(ends[0]["data"]["state"], "cancelled");
  EXPECT_EQ(ends[0]["data"]["reasonCode"], "user_cancelled");
  const std::string text = streamed_text(frames);
  // Without this check, an empty stream and an empty history row would match below and prove
  // nothing.
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(
      std::find_if(frames.begin(), frames.end(), [](const json& f) { return f["type"] == "chat.done"; }),
      frames.end())
      << "the reply was stopped before it finished";

  const auto messages = history(submission.thread_id);
  // The two rows are the user's message and the partial reply, which is stored even though the run
  // never reached chat.done.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(stored_text(messages[1]), text) << "history keeps exactly what streamed before the stop";
  EXPECT_FALSE(messages[1].contains("error"));

  // Stopping again changes nothing and answers the same.
  const auto again = cancel(submission.run_id, user.access_token);
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(json::parse(again->body)["run"]["state"], "cancelled");
  // Comparing complete frame lists shows that the second stop neither added another end nor
  // altered a frame already recorded.
  EXPECT_EQ(read_all(submission), frames);
  EXPECT_EQ(history(submission.thread_id), messages);

  // The conversation takes the next turn at once.
  const auto next = submit_chat(
      *client, user.access_token,
      {{"message", "go on"}, {"model", "sonnet"}, {"threadId", submission.thread_id}}, "key-next");
  EXPECT_EQ(next.status, 200) << next.body;
}

TEST_F(CancelContract, OnlyTheOwnerCanStopARun) {
  const auto submission = submit("Please show python code", "key-owner");
  const auto other = sign_in_through_form(*client, "someone-else@example.com");
  // A run owned by someone else and a run that does not exist both answer 404, so the status does
  // not reveal which ids are real. A bad token is turned away with 401 even though the run exists.
  const struct {
    std::string run_id;
    std::string token;
    int status;
  } cases[] = {{submission.run_id, other.access_token, 404},
               {submission.run_id, "not-a-token", 401},
               {"run_does_not_exist", user.access_token, 404}};
  for (const auto& c : cases) {
    const auto res = cancel(c.run_id, c.token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.run_id << " " << res->body;
  }
  // No accepted stop was sent, so the run has to reach its natural end. A refused request that had
  // still taken effect would show here as "cancelled".
  const auto frames = read_all(submission);
  EXPECT_EQ(terminal_frames(frames).at(0)["data"]["state"], "succeeded") << "refused stops change nothing";
}

// At a pace of 1 ms a short reply can end within the range of delays tried below, so stops can
// land on both sides of its end.
class FastCancelContract : public CancelContract {
 protected:
  FastCancelContract() : CancelContract(ServiceOptions{.pace_ms = 1}) {}
};

// Stops sent at every moment of a short reply, up to well after its end: whichever comes first wins, the
// run ends exactly once, the stop answers the state it ended in, and history holds one reply with what
// streamed.
TEST_F(FastCancelContract, AStopRacingTheEndOfTheReplyEndsTheRunExactlyOnce) {
  // The delays run 0, 4, 8 and so on to 40 ms, eleven runs in all. The delay is part of the key,
  // so each pass gets a run and a conversation of its own.
  for (int delay_ms = 0; delay_ms <= 40; delay_ms += 4) {
    const auto submission = submit("a short reply please", "key-race-" + std::to_string(delay_ms));
    ASSERT_EQ(submission.status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    const auto stopped = cancel(submission.run_id, user.access_token);
    // A stop that comes too late is still answered with 200, so the status alone does not tell who
    // won; the state in the body does.
    ASSERT_EQ(stopped->status, 200) << stopped->body;
    const auto answered = json::parse(stopped->body)["run"]["state"];

    const auto frames = read_all(submission);
    const auto ends = terminal_frames(frames);
    ASSERT_EQ(ends.size(), 1u) << delay_ms;
    // Either outcome is accepted here, but the state given to the caller must be the one the
    // stream recorded.
    EXPECT_EQ(ends[0]["data"]["state"], answered) << delay_ms;
    EXPECT_EQ(frames.back(), ends[0]) << delay_ms;
    const auto messages = history(submission.thread_id);
    ASSERT_EQ(messages.size(), 2u) << delay_ms;
    // A very early stop may leave both texts empty. The reply row must exist even then, which the
    // size check above covers.
    EXPECT_EQ(stored_text(messages[1]), streamed_text(frames)) << delay_ms;
  }
}

}  // namespace
}  // namespace tavrin::service::testing

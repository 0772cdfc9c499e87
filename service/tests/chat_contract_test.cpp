// A chat turn end to end over the real binary: submission, the run event stream checked frame by frame,
// replay from any cursor, idempotent resubmission, conflicts, the transient path and the stored history.
#include <gtest/gtest.h>

#include <thread>

#include "contract_fixture.h"

namespace tavrin::service::testing {
namespace {

// Walks chat turns from submission through the event stream to storage, and compares what each
// stage shows. The fixture signs in one user; submit() sends a turn under a key, read_all()
// follows its run to the end and checks the frames, and get() reads history, usage and lists.
// Reading to the end is also how tests wait, since the reply enters history and the conversation
// takes another turn only when the run is over. SlowChatContract builds on the same fixture with
// slower replies and quick heartbeats, for tests that act while a run is unfinished.
class ChatContract : public SignedInContract {
 protected:
  explicit ChatContract(ServiceOptions options = {}) : SignedInContract("chat@example.com", options) {}

  // Without a thread the turn opens a new conversation. The key is sent in the payload and as the
  // separate argument, and the two must match: the "keys differ" case below is refused with 400.
  Submission submit(const std::string& message, const std::string& key,
                    std::optional<std::string> thread = {}, const std::string& model = "sonnet") {
    json payload = {{"message", message}, {"model", model}, {"anonymous", false}, {"idempotencyKey", key}};
    if (thread) payload["threadId"] = *thread;
    return submit_chat(*client, user.access_token, payload, key);
  }

  // Reads the whole run from the start and checks every frame.
  std::vector<json> read_all(const Submission& submission) {
    const auto stream = read_run_events(*client, user.access_token, submission.run_id, 0);
    EXPECT_EQ(stream.status, 200);
    EXPECT_FALSE(stream.transport_error);
    EXPECT_FALSE(stream.timed_out);
    // Comparing with an empty list, instead of testing for emptiness, makes a failure print the
    // violations themselves.
    EXPECT_EQ(stream_violations(stream.frames, submission.run_id, submission.thread_id, 0),
              std::vector<std::string>{});
    return stream.frames;
  }

  // For reads that must succeed. Tests that expect a refusal call the client directly, because
  // this helper reports anything but 200 as a failure.
  json get(const std::string& path) {
    const auto res = client->Get(path, bearer(user.access_token));
    EXPECT_TRUE(res);
    EXPECT_EQ(res->status, 200) << path << " " << res->body;
    return json::parse(res->body);
  }
};

// Drops frames without a seq, so that two reads of one run can be compared even when one of them
// holds extra unnumbered frames.
std::vector<json> sequenced(const std::vector<json>& frames) {
  std::vector<json> out;
  for (const auto& frame : frames) {
    if (frame.contains("seq")) out.push_back(frame);
  }
  return out;
}

// Joins the token deltas in arrival order, for comparison with the text blocks kept in history.
std::string streamed_text(const std::vector<json>& frames) {
  std::string text;
  for (const auto& frame : frames) {
    if (frame["type"] == "chat.token") text += frame["data"]["delta"].get<std::string>();
  }
  return text;
}

TEST_F(ChatContract, TurnStreamsEveryFrameByTheGrammarAndEndsInHistory) {
  // The wording matters: the lookup, the build, the python code and the quota check each bring out
  // a part of the reply that is checked below. Changing the message changes which frames appear.
  const auto submission =
      submit("Please look up my notes, build it, and show python code; quota check", "key-1");
  ASSERT_EQ(submission.status, 200) << submission.body;
  EXPECT_TRUE(submission.run_id.starts_with("run_"));
  EXPECT_FALSE(submission.thread_id.empty());
  EXPECT_EQ(submission.key, "key-1");

  const auto frames = read_all(submission);
  const auto types = frame_types(frames);
  // Guards the fixed positions read below, three from the front and two from the back.
  ASSERT_GE(types.size(), 8u);
  EXPECT_EQ(types[0], "run.accepted");
  EXPECT_EQ(frames[0]["schemaVersion"], 1) << "run frames use the version-1 envelope";
  EXPECT_EQ(frames[1]["data"]["state"], "running");
  EXPECT_EQ(types[2], "chat.session");
  EXPECT_FALSE(frames[2].contains("schemaVersion")) << "chat frames use the short envelope";
  EXPECT_EQ(types[types.size() - 2], "chat.done");
  // The whole object is compared, so an extra or missing field fails as well as a wrong value.
  EXPECT_EQ(frames.back()["data"], (json{{"from", "running"},
                                         {"state", "succeeded"},
                                         {"stateCategory", "succeeded"},
                                         {"reasonCode", "execution_completed"}}));
  // These frames are checked for presence only, since their positions depend on how the reply is
  // split up.
  for (const char* expected :
       {"chat.step_usage", "chat.tool_use_start", "chat.tool_use_end", "chat.quota_notice"}) {
    EXPECT_NE(std::find(types.begin(), types.end(), expected), types.end()) << expected;
  }
  const std::string text = streamed_text(frames);
  EXPECT_NE(text.find("```python\n"), std::string::npos);
  EXPECT_NE(text.find("| Step | What happens |"), std::string::npos);

  const auto history = get("/sessions/" + submission.thread_id);
  ASSERT_EQ(history["messages"].size(), 2u);
  EXPECT_EQ(history["messages"][0]["role"], "user");
  const auto& reply = history["messages"][1];
  EXPECT_EQ(reply["role"], "assistant");
  // The reply points at the message it answers, so the link between the two rows does not rest on
  // their order alone.
  EXPECT_EQ(reply["replyToId"], history["messages"][0]["id"]);
  std::string stored_text;
  int tools = 0;
  for (const auto& block : reply["blocks"]) {
    if (block["kind"] == "text") stored_text += block["content"].get<std::string>();
    if (block["kind"] == "tool") {
      ++tools;
      // A stored tool block must show a finished call, with its result, even though the stream
      // reported the start and the end as separate frames.
      EXPECT_EQ(block["phase"]["active"], false);
      EXPECT_TRUE(block["phase"]["data"]["tool"].contains("resultPreview"));
    }
  }
  EXPECT_EQ(stored_text, text) << "history shows exactly what streamed";
  EXPECT_EQ(tools, 2);
  // This rests on block order: the third block must be the build call. Its preview is stored as
  // text, so the quoted field name is searched for instead of being read as a field.
  EXPECT_NE(
      reply["blocks"][2]["phase"]["data"]["tool"]["resultPreview"].get<std::string>().find("\"build_id\""),
      std::string::npos);
  EXPECT_EQ(reply["quotaNotice"]["level"], "warning");

  // The frame before the last is chat.done, which carries the usage of this turn. The conversation
  // has only this one turn, so its totals must equal those figures.
  const auto done = frames[frames.size() - 2]["data"];
  const auto usage = get("/usage/sessions/" + submission.thread_id);
  EXPECT_EQ(usage["threadId"], submission.thread_id);
  EXPECT_EQ(usage["inputTokens"], done["usage"]["input"]);
  EXPECT_EQ(usage["outputTokens"], done["usage"]["output"]);
  // Costs are floating-point numbers, so this comparison allows a few units of rounding in the
  // last place.
  EXPECT_DOUBLE_EQ(usage["costUsd"].get<double>(), done["usage"]["costUsd"].get<double>());
  EXPECT_EQ(usage["calls"], 3);

  const auto sessions = get("/sessions")["sessions"];
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["threadId"], submission.thread_id);
  const auto runs = get("/runs")["runs"];
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["id"], submission.run_id);
  EXPECT_EQ(runs[0]["state"], "succeeded");
  EXPECT_EQ(runs[0]["idempotencyKey"], "key-1");
}

TEST_F(ChatContract, ReplayFromAnyCursorGivesExactlyTheStoredSuffix) {
  const auto submission = submit("hello there", "key-replay");
  const auto all = sequenced(read_all(submission));
  // Numbering starts at 1 without gaps, so the last seq is also the number of sequenced frames.
  const int64_t last = all.back()["seq"];
  for (const int64_t cursor : {int64_t{1}, int64_t{2}, int64_t{5}, last - 1}) {
    const auto stream = read_run_events(*client, user.access_token, submission.run_id, cursor);
    EXPECT_EQ(stream_violations(stream.frames, submission.run_id, submission.thread_id, cursor),
              std::vector<std::string>{});
    // The frame with seq n sits at index n - 1, so begin() + cursor is the first frame after the
    // cursor. Cursor 5 skips indexes 0 to 4 and starts at seq 6; cursor last - 1 leaves just the
    // final frame.
    EXPECT_EQ(sequenced(stream.frames), std::vector<json>(all.begin() + cursor, all.end()))
        << "cursor " << cursor;
  }
  // A cursor at the last seq of a finished run leaves nothing to send, and the stream closes
  // without any frame, unnumbered ones included.
  EXPECT_TRUE(read_run_events(*client, user.access_token, submission.run_id, last).frames.empty());
}

TEST_F(ChatContract, SecondTurnContinuesTheConversation) {
  const auto first = submit("first question", "key-a");
  // The first run must be over before the next turn is sent, or that turn would be refused as
  // run_in_progress.
  read_all(first);
  const auto second = submit("second question", "key-b", first.thread_id);
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(second.thread_id, first.thread_id);
  const auto frames = read_all(second);
  // Both counters start at 0: this is turn 1, and its message is number 2 because the first
  // question and its reply took 0 and 1.
  EXPECT_EQ(frames[0]["data"]["turnOrder"], 1);
  EXPECT_EQ(frames[0]["data"]["messageSeq"], 2);
  EXPECT_EQ(get("/sessions/" + first.thread_id)["messages"].size(), 4u);
}

TEST_F(ChatContract, ResubmittingWithTheSameKeyAnswersTheSameRun) {
  const auto first = submit("only once", "key-same");
  // Sent without waiting for the first run, so the key has to be recognised from the moment of
  // submission and not just once a reply is stored. The later resubmission covers the finished
  // run.
  const auto again = submit("only once", "key-same");
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.run_id, first.run_id);
  EXPECT_EQ(again.thread_id, first.thread_id);
  read_all(first);
  const auto after_completion = submit("only once", "key-same");
  EXPECT_EQ(after_completion.run_id, first.run_id);
  // Three submissions leave one run and two messages, so a repeat is answered from the record and
  // starts no work.
  EXPECT_EQ(get("/runs")["runs"].size(), 1u);
  EXPECT_EQ(get("/sessions/" + first.thread_id)["messages"].size(), 2u) << "no second message";
}

TEST_F(ChatContract, ChatRequestsThatCannotBeAcceptedAreRefusedClearly) {
  // This turn claims "key-c", which the two conflict rows then reuse with a different message or
  // model.
  const auto first = submit("original", "key-c");
  read_all(first);
  struct Case {
    const char* name;
    json payload;
    std::string key;
    int status;
    const char* code;
  };
  // Five rows share "key-d" with different payloads, so a refused request that claimed its key
  // could turn a later row into a conflict. The code is checked along with the status because
  // several rows share 400.
  const Case cases[] = {
      {"same key, other message",
       {{"message", "changed"}, {"model", "sonnet"}},
       "key-c",
       409,
       "idempotency_conflict"},
      {"same key, other model",
       {{"message", "original"}, {"model", "opus"}},
       "key-c",
       409,
       "idempotency_conflict"},
      {"no key", {{"message", "hi"}}, "", 400, "invalid_request"},
      {"empty message", {{"message", "   "}}, "key-d", 400, "invalid_request"},
      {"message not text", {{"message", 5}}, "key-d", 400, "invalid_request"},
      {"unknown model", {{"message", "hi"}, {"model", "nope"}}, "key-d", 400, "unknown_model"},
      {"unknown conversation", {{"message", "hi"}, {"threadId", "thr_missing"}}, "key-d", 404, "not_found"},
      {"keys differ", {{"message", "hi"}, {"idempotencyKey", "other"}}, "key-d", 400, "invalid_request"},
  };
  for (const auto& c : cases) {
    const auto res = submit_chat(*client, user.access_token, c.payload, c.key);
    EXPECT_EQ(res.status, c.status) << c.name << ": " << res.body;
    EXPECT_EQ(json::parse(res.body)["error"]["code"], c.code) << c.name;
    // A refusal must not hand out a run id, which a client could take as a sign that a run exists
    // to be followed.
    EXPECT_TRUE(res.run_id.empty()) << c.name;
  }
}

TEST_F(ChatContract, ARunThatFailsEndsFailedWithItsReasonAndKeepsTheErrorInHistory) {
  // Each row gives the message, the model and the expected reason. The first two fail because of
  // their wording; "hello" asks for nothing special, so in the third it is the model that makes
  // the run fail.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"please fail now", "sonnet", "model_error"},
      {"provider down?", "sonnet", "provider_unavailable"},
      {"hello", "gpt-4.1", "provider_unavailable"},
  };
  int n = 0;
  for (const auto& [message, model, reason] : cases) {
    // The counter gives each case its own key, since reusing one with another message would be
    // refused as a conflict.
    const auto submission = submit(message, "key-fail-" + std::to_string(n++), std::nullopt, model);
    // A run that is going to fail is still accepted with 200; the failure shows only in its stream
    // and its history.
    ASSERT_EQ(submission.status, 200);
    const auto frames = read_all(submission);
    // On failure chat.error stands where a successful run has chat.done, directly before the final
    // state change.
    EXPECT_EQ(frames[frames.size() - 2]["type"], "chat.error") << message;
    EXPECT_EQ(frames.back()["data"]["state"], "failed");
    EXPECT_EQ(frames.back()["data"]["reasonCode"], reason) << message;
    const auto history = get("/sessions/" + submission.thread_id);
    // The reader of the stream and a later reader of the history must see the same error text.
    EXPECT_EQ(history["messages"][1]["error"], frames[frames.size() - 2]["data"]["message"]);
  }
}

TEST_F(ChatContract, MessagesOfAnyScriptRunToCompletionAndReadBackUnchanged) {
  std::string message = "look up ";
  // Each repeat is 11 bytes in UTF-8, three characters of 3 bytes and one of 2. The message comes
  // to 8 + 440 = 448 bytes for 168 characters, so code that cuts text at a byte position can
  // easily split a character.
  for (int i = 0; i < 40; ++i) message += "日本語ü";
  const auto submission = submit(message, "key-script");
  const auto frames = read_all(submission);
  EXPECT_EQ(frames.back()["data"]["state"], "succeeded");
  const auto history = get("/sessions/" + submission.thread_id);
  EXPECT_EQ(history["messages"][0]["content"], message);
  // Shows that "look up" did start a tool, so the long text has passed through a tool call as well
  // as the stored message.
  EXPECT_EQ(history["messages"][1]["blocks"][0]["kind"], "tool");
}

TEST_F(ChatContract, RunListIsNewestFirstAndChecksItsLimit) {
  // Each run is read to its end before the next is submitted, so which of the two is newer is not
  // in doubt.
  read_all(submit("one", "key-1"));
  read_all(submit("two", "key-2"));
  const auto runs = get("/runs?limit=1")["runs"];
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["idempotencyKey"], "key-2");
  // The call above shows that 1 is accepted, so 0 lies just below the range, and 501 puts the
  // upper bound at 500 or less. The others are not positive whole numbers and must be refused, not
  // rounded or read in part.
  for (const char* limit : {"0", "501", "abc", "1.5", "-1"}) {
    const auto res = client->Get(std::string("/runs?limit=") + limit, bearer(user.access_token));
    EXPECT_EQ(res->status, 400) << limit;
  }
}

TEST_F(ChatContract, AnonymousTurnsStreamInTheAnswerAndAreNeverListed) {
  // No key is sent here, although a turn that is not anonymous is refused without one. The events
  // come back in the body of this very response, so there is no run to follow and no run header.
  const auto res =
      client->Post("/chat", bearer(user.access_token),
                   json{{"message", "secret question"}, {"model", "sonnet"}, {"anonymous", true}}.dump(),
                   "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_FALSE(res->has_header("x-run-id"));
  EXPECT_FALSE(res->has_header("x-thread-id"));
  const auto events = parse_sse(res->body);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["type"], "session");
  EXPECT_EQ(events.back()["type"], "done");
  // With no thread header, the first event is the only place where the client learns the
  // conversation's id.
  const std::string thread = events.front()["threadId"];

  EXPECT_TRUE(get("/sessions")["sessions"].empty());
  EXPECT_TRUE(get("/runs")["runs"].empty());
  // A follow-up turn continues the same incognito conversation.
  const auto follow_up = client->Post(
      "/chat", bearer(user.access_token),
      json{{"message", "more"}, {"threadId", thread}, {"anonymous", true}}.dump(), "application/json");
  // The session event names the thread again, which shows that the turn joined the old
  // conversation and did not open a new one.
  EXPECT_EQ(parse_sse(follow_up->body).front()["threadId"], thread);

  // Being unlisted does not mean being gone: the conversation can still be reached by its id until
  // it is deleted, and only then answers 404.
  ASSERT_EQ(client->Delete("/sessions/" + thread, bearer(user.access_token))->status, 200);
  EXPECT_EQ(client->Get("/sessions/" + thread, bearer(user.access_token))->status, 404);
}

TEST_F(ChatContract, AnAnonymousTurnRetriedWithItsKeyAddsNoSecondMessage) {
  const json payload = {{"message", "incognito once"}, {"model", "sonnet"}, {"anonymous", true}};
  const auto first = submit_chat(*client, user.access_token, payload, "key-incognito");
  const auto retry = submit_chat(*client, user.access_token, payload, "key-incognito");
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(retry.status, 200);
  // The event lists include the thread id, so the retry must have found the first turn's
  // conversation. A reply generated afresh in a new thread would differ.
  EXPECT_EQ(parse_sse(retry.body), parse_sse(first.body)) << "the same reply streams again";
  const std::string thread = parse_sse(first.body).front()["threadId"];
  // One question and one reply: the retry was answered without storing either of them again.
  EXPECT_EQ(get("/sessions/" + thread)["messages"].size(), 2u);

  json changed = payload;
  changed["message"] = "something else";
  EXPECT_EQ(submit_chat(*client, user.access_token, changed, "key-incognito").status, 409);
  // Keys are shared with durable turns: one key names one turn.
  EXPECT_EQ(submit_chat(*client, user.access_token, {{"message", "incognito once"}}, "key-incognito").status,
            409);
  // Now the other way round: the key is first taken by a durable turn and then refused to an
  // anonymous one.
  read_all(submit("durable", "key-durable"));
  json reused = payload;
  EXPECT_EQ(submit_chat(*client, user.access_token, reused, "key-durable").status, 409);
}

TEST_F(ChatContract, ConversationsAreVisibleOnlyToTheirOwner) {
  const auto submission = submit("mine", "key-own");
  read_all(submission);
  const auto other = sign_in_through_form(*client, "other@example.com");
  for (const std::string& path :
       {"/sessions/" + submission.thread_id, "/usage/sessions/" + submission.thread_id,
        "/runs/" + submission.run_id + "/events"}) {
    // The other user gets the same 404 as for a conversation that does not exist, on history,
    // usage and the event stream alike.
    EXPECT_EQ(client->Get(path, bearer(other.access_token))->status, 404) << path;
  }
  EXPECT_EQ(client->Delete("/sessions/" + submission.thread_id, bearer(other.access_token))->status, 404);
  // Keys are per user: the other user's same key is a new run.
  const auto theirs =
      submit_chat(*client, other.access_token, {{"message", "mine"}, {"model", "sonnet"}}, "key-own");
  EXPECT_EQ(theirs.status, 200);
  // A key looked up without its user would have answered with the first user's run here.
  EXPECT_NE(theirs.run_id, submission.run_id);
}

class SlowChatContract : public ChatContract {
 protected:
  // The slower pace keeps a run open while a test acts on it, and a 50 ms heartbeat interval lets
  // even a brief wait produce heartbeats.
  SlowChatContract() : ChatContract(ServiceOptions{.pace_ms = 20, .heartbeat_ms = 50}) {}
};

TEST_F(SlowChatContract, ASecondTurnWhileARunIsUnfinishedIsRefusedAndHistoryWaitsForTheReply) {
  const auto first = submit("a short answer please", "key-short");
  // Sent without reading the first run, so it arrives while that run is still unfinished.
  const auto second = submit("another", "key-other", first.thread_id);
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(json::parse(second.body)["error"]["code"], "run_in_progress");
  const auto during = get("/sessions/" + first.thread_id)["messages"];
  // The question is stored as soon as the turn is accepted, while the reply waits for the end of
  // the run. A client that reloads in between sees one row and takes the rest from the stream.
  ASSERT_EQ(during.size(), 1u) << "no assistant row before the run ends";
  EXPECT_EQ(during[0]["role"], "user");
  read_all(first);
  // The same key and message as the refused attempt are now accepted, so the refusal did not use
  // up the key.
  EXPECT_EQ(submit("another", "key-other", first.thread_id).status, 200);
}

TEST_F(SlowChatContract, HeartbeatsCarryTheLastCommittedSeqWhileTheRunWaits) {
  // This wording makes the run pause for approval, which leaves the stream quiet for long enough
  // to need heartbeats.
  const auto submission = submit("this needs approval", "key-approval");
  const auto frames = read_all(submission);
  const auto types = frame_types(frames);
  EXPECT_NE(std::find(types.begin(), types.end(), "heartbeat"), types.end());
  bool waited = false;
  for (const auto& frame : frames) {
    if (frame["type"] == "run.state_changed" && frame["data"]["state"] == "waiting_for_approval") {
      // Finding the state is not enough: its category must be "waiting" too, so a client that
      // knows only the categories can still tell that the run is paused.
      waited = frame["data"]["stateCategory"] == "waiting";
    }
  }
  EXPECT_TRUE(waited);
}

TEST_F(SlowChatContract, ADroppedStreamIsResumedFromTheCursorWithoutLossOrRepeats) {
  const auto submission = submit("a short reply please", "key-drop");
  const struct {
    const char* mode;
    bool broken;
  } cases[] = {{"abort", true}, {"end", false}};
  // "abort" breaks the connection and the client sees a transport error. "end" closes it in the
  // normal way, so only the missing final state tells a reader that the run is not over. The drop
  // is set again for each mode, before the read it is meant for.
  for (const auto& c : cases) {
    ASSERT_EQ(client
                  ->Post("/__test__/drop-stream", json{{"afterFrames", 4}, {"mode", c.mode}}.dump(),
                         "application/json")
                  ->status,
              200);
    const auto dropped = read_run_events(*client, user.access_token, submission.run_id, 0);
    EXPECT_EQ(sequenced(dropped.frames).size(), 4u) << c.mode;
    EXPECT_EQ(dropped.transport_error, c.broken) << c.mode;
  }
  // Here it is the reader that leaves, at seq 6. Frames without a seq count as 0 and so cannot end
  // the read early.
  const auto first = read_run_events(*client, user.access_token, submission.run_id, 0,
                                     [](const json& frame) { return frame.value("seq", 0) == 6; });
  const auto rest = read_run_events(*client, user.access_token, submission.run_id, 6);
  EXPECT_EQ(stream_violations(rest.frames, submission.run_id, submission.thread_id, 6),
            std::vector<std::string>{});
  // The two parts are joined without removing duplicates, so a frame sent twice at the cursor, or
  // one skipped there, makes the comparison below fail.
  auto joined = sequenced(first.frames);
  for (const auto& frame : sequenced(rest.frames)) joined.push_back(frame);
  EXPECT_EQ(joined, sequenced(read_all(submission)));
}

TEST_F(SlowChatContract, AnInjectedStreamErrorIsAValidFrameAtTheDeliveredPosition) {
  const auto submission = submit("hello", "key-stream-error");
  ASSERT_EQ(client
                ->Post("/__test__/stream-error",
                       json{{"afterFrames", 2}, {"code", "upstream_timeout"}, {"retryable", true}}.dump(),
                       "application/json")
                ->status,
            200);
  // The injected error must pass the same stream checks as ordinary frames, although the stream
  // stops before the run's final state.
  const auto stream = read_run_events(*client, user.access_token, submission.run_id, 0);
  EXPECT_EQ(stream_violations(stream.frames, submission.run_id, submission.thread_id, 0),
            std::vector<std::string>{});
  // Exactly two run frames and the error: nothing may follow a stream_error.
  ASSERT_EQ(stream.frames.size(), 3u);
  EXPECT_EQ(stream.frames[2]["type"], "stream_error");
  // The error carries afterSeq and not a seq of its own. It names the last frame delivered, 2
  // here, which is the cursor to resume from.
  EXPECT_EQ(stream.frames[2]["afterSeq"], 2);
  EXPECT_EQ(stream.frames[2]["retryable"], true);
  EXPECT_EQ(stream.frames[2]["code"], "upstream_timeout");
}

TEST_F(SlowChatContract, AHeldStreamWritesNothingNotEvenHeartbeatsThenCarriesOn) {
  const auto submission = submit("this needs approval", "key-held");
  // Sets the hold for a read that follows. The frame count is fixed at 2, so each hold begins
  // right after the run is accepted and marked running.
  const auto hold = [&](int64_t ms) {
    ASSERT_EQ(
        client->Post("/__test__/hold-stream", json{{"afterFrames", 2}, {"ms", ms}}.dump(), "application/json")
            ->status,
        200);
  };

  // A reader that gives up after twenty heartbeat intervals of silence sees only the frames before the hold.
  hold(60000);
  auto impatient = service.client();
  // The read timeout is 1 second, or 1000 / 50 = 20 heartbeat intervals. It restarts whenever
  // bytes arrive, so heartbeats sent during the hold would keep this reader waiting and the
  // expected transport error would not come.
  impatient->set_read_timeout(1, 0);
  const auto silent = read_run_events(*impatient, user.access_token, submission.run_id, 0);
  EXPECT_TRUE(silent.transport_error);
  // The full list is compared, so a heartbeat slipping out before the timeout would be noticed as
  // a third frame.
  EXPECT_EQ(frame_types(silent.frames), (std::vector<std::string>{"run.accepted", "run.state_changed"}));

  // A patient reader gets the whole run once the hold is over, without loss or repeats.
  hold(300);
  // This hold lasts six heartbeat intervals, yet the connection stays open and the remaining
  // frames follow on it.
  const auto resumed = read_run_events(*client, user.access_token, submission.run_id, 0);
  EXPECT_FALSE(resumed.transport_error);
  EXPECT_EQ(stream_violations(resumed.frames, submission.run_id, submission.thread_id, 0),
            std::vector<std::string>{});
  // The second read starts again at cursor 0 and runs without a new hold, so it serves as the
  // reference for the held one.
  EXPECT_EQ(sequenced(resumed.frames), sequenced(read_all(submission)));
}

}  // namespace
}  // namespace tavrin::service::testing

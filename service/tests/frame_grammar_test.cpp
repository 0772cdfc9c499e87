// The frame checker the contract tests rely on must itself reject what the grammar rejects.
#include "frame_grammar.h"

#include <gtest/gtest.h>

namespace tavrin::service::testing {
namespace {

using nlohmann::json;

// Feeds hand-built frames to frame_violation and compares each verdict with the exact message
// expected, or with nullopt for a valid frame. v1 wraps a payload in a sequenced envelope with
// valid defaults and running() supplies a valid payload, so a row can alter one detail and be
// judged on it alone. Messages are compared whole, so rewording one in the checker fails its rows
// here.
json v1(json data, const std::string& type = "run.state_changed",
        const std::string& created = "2026-03-01T10:00:00Z") {
  return {{"type", type},       {"runId", "r"},          {"threadId", "t"},         {"seq", 2},
          {"schemaVersion", 1}, {"idempotencyKey", "k"}, {"data", std::move(data)}, {"createdAt", created}};
}
json running() {
  return {{"from", "queued"},
          {"state", "running"},
          {"stateCategory", "running"},
          {"reasonCode", "execution_started"}};
}

struct Case {
  const char* name;
  json frame;
  std::optional<std::string> violation;
};

TEST(FrameGrammar, AcceptsAndRejectsLikeTheGrammar) {
  json extra_heartbeat = {
      {"type", "heartbeat"}, {"runId", "r"}, {"threadId", "t"}, {"afterSeq", 0}, {"x", 1}};
  // A null requestId has to pass as long as the key is present. The frame reports a position
  // through afterSeq and has no seq of its own.
  json stream_error = {{"type", "stream_error"}, {"code", "c"},     {"message", "m"}, {"retryable", true},
                       {"runId", "r"},           {"threadId", "t"}, {"afterSeq", 3},  {"requestId", nullptr}};
  json waiting = running();
  // Only the payload changes, so the envelope rules pass and the later run-state rule gives the
  // message.
  waiting["state"] = "waiting_for_input";
  waiting["stateCategory"] = "waiting_for_input";
  json schema_two = v1(running());
  schema_two["schemaVersion"] = 2;
  // The envelope says chat.token while data says done; the row expects the mismatch message.
  json token_as_done = {{"type", "chat.token"},
                        {"runId", "r"},
                        {"threadId", "t"},
                        {"seq", 4},
                        {"data", {{"type", "done"}, {"delta", "x"}}}};
  // Valid without schemaVersion, idempotencyKey or createdAt, and with a surplus key in data: chat
  // frames are held to a looser rule than heartbeats, where one extra key is fatal.
  json short_token = {{"type", "chat.token"},
                      {"runId", "r"},
                      {"threadId", "t"},
                      {"seq", 4},
                      {"data", {{"type", "token"}, {"delta", "x"}, {"extra", true}}}};
  // Copied from the accepted frame above, so seq 0 alone causes the rejection.
  json zero_seq = short_token;
  zero_seq["seq"] = 0;
  // The envelope from v1 carries runId "r"; the payload's "other" is what disagrees with it.
  json accepted_other_run = v1({{"runId", "other"},
                                {"threadId", "t"},
                                {"messageSeq", 0},
                                {"turnOrder", 0},
                                {"state", "queued"},
                                {"stateCategory", "queued"},
                                {"reasonCode", "accepted"}},
                               "run.accepted");

  const Case cases[] = {
      {"array", json::array(), "Run replay returned a malformed canonical frame."},
      {"heartbeat with an extra key", extra_heartbeat, "Run replay returned a malformed heartbeat frame."},
      {"stream error with null requestId", stream_error, std::nullopt},
      {"unknown type", {{"type", "chat.thinking"}}, "Run replay returned an unrecognized canonical frame."},
      {"schemaVersion 2", schema_two, "Run replay returned a malformed sequenced frame."},
      {"29 February of 2027", v1(running(), "run.state_changed", "2027-02-29T10:00:00Z"),
       "Run replay returned a malformed sequenced frame."},
      {"29 February of 2028", v1(running(), "run.state_changed", "2028-02-29T10:00:00Z"), std::nullopt},
      {"second 60", v1(running(), "run.state_changed", "2026-03-01T10:00:60Z"),
       "Run replay returned a malformed sequenced frame."},
      {"lower-case t and z", v1(running(), "run.state_changed", "2026-03-01t10:00:00.5z"), std::nullopt},
      {"zone offset", v1(running(), "run.state_changed", "2026-03-01T10:00:00+05:30"), std::nullopt},
      {"seq 0", zero_seq, "Run replay returned a malformed sequenced frame."},
      {"acceptance of another run", accepted_other_run, "Run replay returned a malformed acceptance event."},
      {"waiting_for_input as category", v1(waiting), "Run replay returned a malformed run-state event."},
      {"chat type mismatch", token_as_done, "Run replay event type did not match its payload."},
      {"chat event with extra keys", short_token, std::nullopt},
  };
  // EXPECT keeps going after a failing row, and the name tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(frame_violation(c.frame), c.violation) << c.name;
}

}  // namespace
}  // namespace tavrin::service::testing

// A saved turn and an incognito turn play their reply the same way over the real binary: the same events,
// the same quota notice, the model calls metered once when the reply reaches its end, and nothing metered
// for a reply stopped before it.
#include <gtest/gtest.h>

#include "contract_fixture.h"

namespace tavrin::service::testing {
namespace {

struct TurnKind {
  const char* name;
  bool incognito;
};
constexpr TurnKind kKinds[] = {{"saved", false}, {"incognito", true}};

class ReplyPlaybackContract : public ServiceContract {
 protected:
  ReplyPlaybackContract() : ServiceContract({.pace_ms = 5}) {}

  // Every kind of turn gets a user of its own, so one kind's use never moves another's allowance.
  std::string sign_in(const std::string& email) {
    const auto res = client->Post("/__test__/sign-in", json{{"email", email}}.dump(), "application/json");
    EXPECT_EQ(res->status, 200);
    return json::parse(res->body)["accessToken"];
  }
  json get(const std::string& token, const std::string& path) {
    const auto res = client->Get(path, bearer(token));
    EXPECT_EQ(res->status, 200) << path << " " << res->body;
    return json::parse(res->body);
  }
  int calls(const std::string& token) {
    return get(token, "/usage?range=today&timezoneOffsetMinutes=0")["total"]["calls"].get<int>();
  }
  // Brings the user's metered use to just under the allowance, so the next reply crosses it.
  void use_up_allowance(const std::string& token, const std::string& email) {
    const auto usage = get(token, "/billing")["usage"];
    const double cost = usage["limitUsd"].get<double>() - usage["usedUsd"].get<double>() - 0.0001;
    const auto res = client->Post("/__test__/record-usage", json{{"email", email}, {"costUsd", cost}}.dump(),
                                  "application/json");
    ASSERT_EQ(res->status, 200);
  }

  struct Played {
    std::vector<json> events;  // the chat events, as the client read them
    std::string thread_id;
  };
  // Plays a turn to its end, or until stop_after(event) says to stop reading.
  Played play(const TurnKind& kind, const std::string& token, const std::string& message,
              const std::string& key, const std::function<bool(const json&)>& stop_after = {}) {
    const json payload = {{"message", message}, {"anonymous", kind.incognito}};
    Played played;
    if (kind.incognito) {
      httplib::Request req;
      req.method = "POST";
      req.path = "/chat";
      req.headers = bearer(token);
      req.headers.emplace("Idempotency-Key", key);
      req.set_header("Content-Type", "application/json");
      req.body = payload.dump();
      std::string body;
      req.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
        body.append(data, size);
        // Only whole events: a chunk may end in the middle of one.
        const auto whole = body.rfind("\n\n");
        if (whole == std::string::npos) return true;
        for (const auto& event : parse_sse(body.substr(0, whole + 2)))
          if (stop_after && stop_after(event)) return false;
        return true;
      };
      client->send(req);
      played.events = parse_sse(body.substr(0, body.rfind("\n\n") + 2));
      for (const auto& event : played.events)
        if (event.contains("threadId")) played.thread_id = event["threadId"];
      return played;
    }
    const auto chat = submit_chat(*client, token, payload, key);
    EXPECT_EQ(chat.status, 200) << chat.body;
    played.thread_id = chat.thread_id;
    const auto chat_event = [](const json& frame) {
      const std::string type = frame.value("type", "");
      return type.starts_with("chat.") ? std::optional<json>(frame["data"]) : std::nullopt;
    };
    const auto stream = read_run_events(*client, token, chat.run_id, 0, [&](const json& frame) {
      const auto event = chat_event(frame);
      return stop_after && event && stop_after(*event);
    });
    for (const auto& frame : stream.frames)
      if (const auto event = chat_event(frame)) played.events.push_back(*event);
    if (stop_after) {
      const auto stopped =
          client->Post("/runs/" + chat.run_id + "/cancel", bearer(token), "", "application/json");
      EXPECT_EQ(stopped->status, 200);
      EXPECT_EQ(json::parse(stopped->body)["run"]["state"], "cancelled") << "stopped before its end";
    }
    return played;
  }
};

std::vector<std::string> types_of(const std::vector<json>& events) {
  std::vector<std::string> types;
  for (const auto& event : events) types.push_back(event.value("type", ""));
  return types;
}

TEST_F(ReplyPlaybackContract, BothKindsOfTurnPlayTheSameReplyMeteredOnceWithTheQuotaNotice) {
  std::vector<std::string> first_kind_types;
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const std::string email = std::string(kind.name) + "-played@example.com";
    const auto token = sign_in(email);
    use_up_allowance(token, email);
    const int before = calls(token);

    const auto played = play(kind, token, "look up my notes on the release", std::string("key-") + kind.name);
    const auto types = types_of(played.events);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), "done");
    const auto notice = std::find(types.begin(), types.end(), "quota_notice");
    ASSERT_NE(notice, types.end()) << "the reply crossed the allowance";
    EXPECT_EQ(notice + 1, types.end() - 1) << "the notice comes just before done";
    EXPECT_EQ(played.events[notice - types.begin()]["degraded"], true);
    EXPECT_EQ(calls(token) - before, 2) << "the memory consult and the reply, each metered once";
    if (first_kind_types.empty()) {
      first_kind_types = types;
    } else {
      EXPECT_EQ(types, first_kind_types) << "both kinds stream the same reply";
    }

    const auto history = get(token, "/sessions/" + played.thread_id)["messages"];
    ASSERT_EQ(history.size(), 2u);
    EXPECT_TRUE(history[1].contains("quotaNotice")) << history[1].dump();
  }
}

TEST_F(ReplyPlaybackContract, AReplyStoppedBeforeItsEndMetersNothingForEitherKind) {
  constexpr const char* kMessage = "tell me a long story";
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const auto token = sign_in(std::string(kind.name) + "-stopped@example.com");
    const auto stopped = play(kind, token, kMessage, std::string("key-stop-") + kind.name,
                              [](const json& event) { return event["type"] == "token"; });
    ASSERT_FALSE(stopped.events.empty());
    EXPECT_NE(types_of(stopped.events).back(), "done") << "stopped before the reply ended";
    // The same reply played in full after it: by its end the stopped one would have ended too, had it
    // gone on unseen.
    play(kind, token, kMessage, std::string("key-full-") + kind.name);
    EXPECT_EQ(calls(token), 1) << "only the reply that reached its end is metered";
  }
}

}  // namespace
}  // namespace tavrin::service::testing

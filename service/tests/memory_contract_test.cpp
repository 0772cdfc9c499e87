// History import, the profile it feeds and the standing rules mined from it, over HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "protocol_client.h"
#include "service_process.h"

namespace tavrin::service::testing {
namespace {

// Builds the chain root, q0, a0, q1, a1 and so on, where each node names its parent and
// current_node is the last answer. With no user turns, current_node stays at the root. The title
// is json and not a string so that a test can pass null.
json tree_conversation(const std::string& id, const json& title, const std::vector<std::string>& user_turns) {
  json mapping = {{"root", {{"parent", nullptr}, {"message", nullptr}}}};
  std::string parent = "root";
  for (size_t i = 0; i < user_turns.size(); ++i) {
    const std::string q = "q" + std::to_string(i);
    const std::string a = "a" + std::to_string(i);
    mapping[q] = {{"parent", parent},
                  {"message", {{"author", {{"role", "user"}}}, {"content", {{"parts", {user_turns[i]}}}}}}};
    mapping[a] = {{"parent", q},
                  {"message", {{"author", {{"role", "assistant"}}}, {"content", {{"parts", {"Sure."}}}}}}};
    // The next question hangs from this answer, which keeps the tree a single branch.
    parent = a;
  }
  return {{"conversation_id", id},     {"title", title},         {"create_time", 1700000000},
          {"update_time", 1700000100}, {"current_node", parent}, {"mapping", mapping}};
}

// The second export shape has no parent links: its messages are a plain list in order, always one
// human text and one reply.
json flat_conversation(const std::string& id, const std::string& name, const std::string& user_text) {
  return {{"uuid", id},
          {"name", name},
          {"created_at", "2025-03-01T10:00:00Z"},
          {"updated_at", "2025-03-01T10:05:00Z"},
          {"chat_messages",
           {{{"sender", "human"}, {"text", user_text}, {"content", json::array()}},
            {{"sender", "assistant"}, {"text", "Done."}, {"content", json::array()}}}}};
}

// GoogleTest builds a new fixture for each test, so every test gets its own ServiceProcess and
// sign-in, and the ids used in one test can't clash with those in another.
class MemoryContract : public ::testing::Test {
 protected:
  // Posts a mining delay of zero so that tests can read the profile and rules straight after an
  // upload. The last test overrides it with a long delay.
  void SetUp() override {
    ASSERT_EQ(client->Post("/__test__/slow-mining", R"({"ms":0})", "application/json")->status, 200);
  }

  // Hands back the raw result without checking the status, so tests of refused uploads can use it
  // too.
  httplib::Result upload(const std::string& source, const std::string& body) {
    return client->Post("/ingest/upload?source=" + source, bearer(user.access_token), body,
                        "application/json");
  }
  // Uses EXPECT because ASSERT macros work only in functions that return void. After a wrong
  // status the body is still parsed, so a body that isn't JSON then throws.
  json get(const std::string& path) {
    const auto res = client->Get(path, bearer(user.access_token));
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    return json::parse(res->body);
  }
  // The default null sends an empty body, as accept and dismiss need. An empty json::object()
  // isn't null and is sent as "{}", which the bad-correction cases depend on.
  httplib::Result post(const std::string& path, const json& body = nullptr) {
    return client->Post(path, bearer(user.access_token), body.is_null() ? "" : body.dump(),
                        "application/json");
  }

  // Members are initialized in the order they are declared: the client comes from the service, and
  // the sign-in uses the client. Keep this order.
  ServiceProcess service;
  std::unique_ptr<httplib::Client> client = service.client();
  SignedIn user = sign_in_through_form(*client, "memory@example.com");
};

TEST_F(MemoryContract, ImportsBothShapesAndCountsByConversationId) {
  const json first = json::array({tree_conversation("g1", "Sorting", {"How do I sort?"}),
                                  tree_conversation("g2", nullptr, {"Deploy with Docker\nthen check"})});
  // Against the first import, g1 has one more turn, g2 is the same and g3 is new, hence one
  // updated, one unchanged and one inserted.
  const json changed = json::array({tree_conversation("g1", "Sorting", {"How do I sort?", "And reverse?"}),
                                    tree_conversation("g2", nullptr, {"Deploy with Docker\nthen check"}),
                                    tree_conversation("g3", "New", {"Hello"})});
  const json flat =
      json::array({flat_conversation("c1", "One", "Use TypeScript"), flat_conversation("c2", "", "Hi")});
  struct Step {
    const char* name;
    std::string source;
    std::string body;
    int inserted, updated, unchanged;
  };
  // The steps build on each other, because the service keeps what earlier ones imported.
  // Reordering them changes the expected counts.
  const Step steps[] = {
      {"first import", "chatgpt", first.dump(), 2, 0, 0},
      {"same file again", "chatgpt", first.dump(), 0, 0, 2},
      {"one changed, one new", "chatgpt", changed.dump(), 1, 1, 1},
      {"the other shape", "claude", flat.dump(), 2, 0, 0},
      {"the other shape again", "claude", flat.dump(), 0, 0, 2},
  };
  for (const auto& step : steps) {
    const auto res = upload(step.source, step.body);
    ASSERT_EQ(res->status, 200) << step.name << ": " << res->body;
    EXPECT_EQ(json::parse(res->body), (json{{"source", step.source},
                                            {"inserted", step.inserted},
                                            {"updated", step.updated},
                                            {"unchanged", step.unchanged}}))
        << step.name;
  }

  const auto profile = get("/me/profile")["profile"];
  // The five are g1, g2, g3, c1 and c2; sending a conversation again must not raise the total.
  EXPECT_EQ(profile["stats"]["conversations"], 5);
  EXPECT_EQ(profile["stats"]["digested"], 5);
  EXPECT_EQ(profile["ready"], true);
  EXPECT_EQ(profile["stats"]["sources"],
            (json{{{"source", "chatgpt"}, {"count", 3}}, {{"source", "claude"}, {"count", 2}}}));
  EXPECT_EQ(profile["stats"]["entities"], 2) << profile.dump();
  EXPECT_EQ(profile["entities"][0]["name"], "Docker");
}

TEST_F(MemoryContract, AnUploadFromANamedMachineAddsThatDeviceAndLaterUploadsKeepItsName) {
  // The body is an empty export, so only the headers matter. A failing ASSERT in here leaves just
  // the lambda, and the loop below carries on.
  auto upload_from = [&](const std::string& install_id, const char* name) {
    httplib::Headers headers{{"Authorization", "Bearer " + user.access_token},
                             {"X-Tavrin-Install-Id", install_id}};
    if (name) headers.emplace("X-Tavrin-Device-Name", name);
    const auto res = client->Post("/ingest/upload?source=claude_code", headers, "[]", "application/json");
    ASSERT_EQ(res->status, 200) << res->body;
  };
  struct Step {
    const char* install_id;
    const char* name;  // header sent, or none
    const char* listed;
  };
  // An upload without a name (or with one too long) keeps the name the machine gave before; a device
  // first seen without one gets a neutral name.
  for (const auto& step :
       {Step{"install-42", "Studio Mac", "Studio Mac"}, Step{"install-42", nullptr, "Studio Mac"},
        Step{"install-42", "   ", "Studio Mac"}, Step{"install-42", "Studio Mac 2", "Studio Mac 2"},
        Step{"install-7", nullptr, "Unnamed device"}}) {
    upload_from(step.install_id, step.name);
    // Stays empty if the device isn't listed, so a missing device fails the comparison below.
    std::string listed;
    const auto devices = get("/devices")["devices"];
    for (const auto& device : devices)
      if (device["install_id"] == step.install_id) listed = device["name"];
    EXPECT_EQ(listed, step.listed) << step.install_id << " after " << (step.name ? step.name : "(no name)");
  }
  // Five uploads came from two install ids, so repeats must update a device and not add one.
  EXPECT_EQ(get("/devices")["devices"].size(), 2u);
}

TEST_F(MemoryContract, RefusesBadUploadsWithAClearError) {
  const std::string big(2 * 1024 * 1024, ' ');  // larger than other routes take, still a valid (empty) export
  struct Case {
    const char* name;
    std::string source;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"malformed JSON", "chatgpt", "[{\"id\":", 400},
      {"not a list", "claude", R"({"uuid":"x"})", 400},
      {"no source", "", "[]", 400},
      {"odd source", "chat%20gpt", "[]", 400},
      {"large but fine", "chatgpt", "[" + big + "]", 200},
  };
  for (const auto& c : cases) {
    const auto res = upload(c.source, c.body);
    // A result with no response, such as after a dropped connection, is false here; reading its
    // status would dereference nothing.
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    if (c.status != 200) {
      EXPECT_TRUE(json::parse(res->body)["error"].is_string()) << c.name;
    }
  }
  // The body and source are acceptable, so the missing bearer header is the only cause for
  // refusal.
  const auto unauthenticated = client->Post("/ingest/upload?source=chatgpt", "[]", "application/json");
  EXPECT_EQ(unauthenticated->status, 401);
}

TEST_F(MemoryContract, MiningTurnsAnInstructionRepeatedInThreeSessionsIntoARule) {
  const std::string repeated = "Always run the tests before saying done.";
  // The two wordings differ in case, in a leading "please" and in the final full stop, yet must
  // count as one instruction. The "Fix it." before the first must not become part of it.
  ASSERT_EQ(upload("chatgpt", json::array({tree_conversation("s1", "One", {"Fix it. " + repeated}),
                                           tree_conversation("s2", "Two",
                                                             {"please always run the tests before "
                                                              "saying done"})})
                                  .dump())
                ->status,
            200);
  auto snapshot = get("/me/rules");
  EXPECT_EQ(snapshot["rules"], json::array()) << "two sessions are only an early signal";
  ASSERT_EQ(snapshot["emerging"].size(), 1u);
  EXPECT_EQ(snapshot["emerging"][0]["occurrences"], 2);

  // The third session comes from the other source, which shows that occurrences are added up
  // across imports and sources.
  ASSERT_EQ(
      upload("claude", json::array({flat_conversation("s3", "Three", "Don't guess. " + repeated)}).dump())
          ->status,
      200);
  snapshot = get("/me/rules");
  ASSERT_EQ(snapshot["rules"].size(), 1u) << snapshot.dump();
  const auto rule = snapshot["rules"][0];
  // The neighbouring "Fix it." and "Don't guess." are left out of the rule text.
  EXPECT_EQ(rule["rule"], repeated);
  EXPECT_EQ(rule["occurrences"], 3);
  EXPECT_EQ(rule["quote"], repeated) << "the first session's own words";
  EXPECT_TRUE(rule["reason"].is_string());
  EXPECT_EQ(snapshot["mining"], false);
  const std::string id = rule["id"];
  // Makes sure the id really holds a slash, or the accept call below would not test an unencoded
  // one.
  ASSERT_NE(id.find('/'), std::string::npos);

  // Accepting moves it to the enforced list, sent with its "/" unencoded as the client does.
  ASSERT_EQ(post("/me/rules/" + id + "/accept")->status, 200);
  snapshot = get("/me/rules");
  EXPECT_EQ(snapshot["rules"], json::array());
  EXPECT_EQ(snapshot["enforced"][0]["rule"], repeated);
  EXPECT_EQ(post("/me/rules/" + id + "/dismiss")->status, 404) << "already decided";
  EXPECT_EQ(post("/me/rules/mined/none/accept")->status, 404);

  // Corrections add and remove enforced rules by their text; teaching one again stores no duplicate.
  const std::string own = "Never push to main without a review.";
  // The three calls differ only in padding, case and the final full stop. Together they store one
  // rule, which with the mined one makes the two expected below.
  ASSERT_EQ(post("/me/corrections", {{"rule", own}, {"reason", ""}})->status, 200);
  ASSERT_EQ(post("/me/corrections", {{"rule", "  " + own + " "}})->status, 200);
  ASSERT_EQ(post("/me/corrections", {{"rule", "never push to main without a review"}})->status, 200);
  EXPECT_EQ(get("/me/rules")["enforced"].size(), 2u);
  ASSERT_EQ(post("/me/corrections/remove", {{"rule", own}})->status, 200);
  // Compares the whole list, so removing one rule must leave the mined one with its reason and
  // source intact.
  EXPECT_EQ(get("/me/rules")["enforced"],
            (json{{{"rule", repeated}, {"reason", rule["reason"]}, {"source", "mined from your history"}}}));
  // An enforced rule reaches the assistant: a message it bears on gets a reply that names it.
  const auto submission =
      submit_chat(*client, user.access_token, {{"message", "Write the parser, then run the tests"}}, "k1");
  ASSERT_EQ(submission.status, 200) << submission.body;
  std::string reply;
  // Reads from the start of the run and joins the token deltas, since the rule's text may be split
  // over several frames.
  for (const auto& frame : read_run_events(*client, user.access_token, submission.run_id, 0).frames) {
    if (frame["type"] == "chat.token") reply += frame["data"]["delta"].get<std::string>();
  }
  EXPECT_NE(reply.find(repeated), std::string::npos) << reply;

  // The four cases are an empty rule, a rule that isn't a string, no rule at all, and 501
  // characters, one over the limit.
  for (const auto& bad :
       {json{{"rule", ""}}, json{{"rule", 5}}, json::object(), json{{"rule", std::string(501, 'x')}}}) {
    const auto res = post("/me/corrections", bad);
    EXPECT_EQ(res->status, 400) << bad.dump();
    EXPECT_TRUE(json::parse(res->body)["error"].is_string()) << bad.dump();
  }
}

TEST_F(MemoryContract, RuleLimitsCountCharactersAndEveryEnforcedRuleCanBeRemoved) {
  // std::string's own fill constructor repeats a single char, but these pieces are multi-byte
  // UTF-8 characters.
  auto repeat = [](const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  const std::string cyrillic = repeat("\xD0\xB6", 500);             // 500 characters, 1000 bytes
  const std::string emoji = repeat("\xF0\x9F\x9A\x80", 499) + "!";  // 500 characters, 1997 bytes
  for (const auto& rule : {cyrillic, emoji}) {
    ASSERT_EQ(post("/me/corrections", {{"rule", rule}})->status, 200);
    // Looking at the back relies on new rules being added at the end of the list.
    EXPECT_EQ(get("/me/rules")["enforced"].back()["rule"], rule) << "kept whole";
  }
  // One more two-byte character makes 501, so this must fail on the character count where the
  // 1000-byte rule above passed.
  const auto over = post("/me/corrections", {{"rule", cyrillic + "\xD0\xB6"}});
  EXPECT_EQ(over->status, 400);
  EXPECT_NE(over->body.find("500 characters"), std::string::npos) << over->body;
  // The reason has its own limit: the rule here is fine, and the 501 characters of the reason
  // cause the refusal.
  EXPECT_EQ(post("/me/corrections", {{"rule", "Fine."}, {"reason", repeat("\xC3\xA9", 501)}})->status, 400);
  // Blank and invisible characters alone are no rule: no-break, zero-width and ideographic spaces.
  for (const auto& blank : {std::string("   "), std::string("\xC2\xA0\xE2\x80\x8B \xE2\x80\x8B"),
                            std::string("\xE3\x80\x80\xEF\xBB\xBF\t")}) {
    const auto res = post("/me/corrections", {{"rule", blank}});
    EXPECT_EQ(res->status, 400) << res->body;
  }
  // Removal sends the rule's full text, so it must accept the longest rules that can be stored. A
  // count of 1 each time shows that neither call touches the other rule.
  for (const auto& rule : {cyrillic, emoji}) {
    const auto removed = post("/me/corrections/remove", {{"rule", rule}});
    ASSERT_EQ(removed->status, 200) << removed->body;
    EXPECT_EQ(json::parse(removed->body)["removed"], 1);
  }
  EXPECT_EQ(get("/me/rules")["enforced"], json::array());
}

TEST_F(MemoryContract, AcceptingAMinedRuleTwiceAtOnceEnforcesItOnce) {
  json sessions = json::array();
  // Three conversations with distinct ids are needed, because repeats in only two sessions would
  // stay in the emerging list.
  for (int i = 0; i < 3; ++i)
    sessions.push_back(
        flat_conversation("c" + std::to_string(i), "Chat", "Never force push to shared branches."));
  ASSERT_EQ(upload("claude", sessions.dump())->status, 200);
  const auto rules = get("/me/rules")["rules"];
  ASSERT_EQ(rules.size(), 1u) << rules.dump();
  const std::string id = rules[0]["id"];
  std::vector<std::thread> accepts;
  std::atomic<int> ok = 0;
  for (int i = 0; i < 4; ++i) {
    // Each thread uses its own client so that the requests can overlap. Capturing by reference
    // works because the threads are joined before id, user and ok go out of scope.
    accepts.emplace_back([&] {
      auto own = service.client();
      const auto res =
          own->Post("/me/rules/" + id + "/accept", bearer(user.access_token), "", "application/json");
      if (res && res->status == 200) ++ok;
    });
  }
  for (auto& thread : accepts) thread.join();
  // How the later requests are answered is left open, since that depends on timing. What must hold
  // is that at least one succeeds and a single enforced rule results.
  EXPECT_GE(ok.load(), 1);
  EXPECT_EQ(get("/me/rules")["enforced"].size(), 1u);
}

TEST_F(MemoryContract, RuleIdsArriveDecodedFromThePath) {
  json sessions = json::array();
  for (int i = 0; i < 3; ++i)
    sessions.push_back(flat_conversation("d" + std::to_string(i), "Chat", "Always use pnpm, not npm."));
  ASSERT_EQ(upload("claude", sessions.dump())->status, 200);
  const std::string id = get("/me/rules")["rules"][0]["id"];
  std::string encoded;
  // Only the slash is escaped: an id of the form "mined/x" is sent as "mined%2Fx" and must still
  // find its rule.
  for (const char c : id) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  // These decode to "mined/a?b#c%d" and "?#%". Neither names a rule, so a clean 404 shows that
  // such characters are handled as part of the id.
  for (const auto* odd : {"mined%2Fa%3Fb%23c%25d", "%3F%23%25"})
    EXPECT_EQ(post(std::string("/me/rules/") + odd + "/dismiss")->status, 404) << odd;
  EXPECT_EQ(post("/me/rules/" + encoded + "/dismiss")->status, 200);
  EXPECT_EQ(get("/me/rules")["rules"], json::array());
}

TEST_F(MemoryContract, DigestionRunsAfterAnImportWhileMiningIsReported) {
  // The delay is 600,000 ms, ten minutes, so the checks below run while the work is still pending.
  // It must be set before the upload that starts the work.
  ASSERT_EQ(client->Post("/__test__/slow-mining", R"({"ms":600000})", "application/json")->status, 200);
  ASSERT_EQ(upload("chatgpt", json::array({tree_conversation("w1", "One", {"Always keep it short please."}),
                                           tree_conversation("w2", "Two", {"Hello"})})
                                  .dump())
                ->status,
            200);
  const auto profile = get("/me/profile")["profile"];
  EXPECT_EQ(profile["stats"]["conversations"], 2);
  // Asks for fewer than two and not exactly zero, so the test doesn't depend on how far digestion
  // has got; ready must stay false until both are done.
  EXPECT_LT(profile["stats"]["digested"], 2);
  EXPECT_EQ(profile["ready"], false);
  const auto snapshot = get("/me/rules");
  EXPECT_EQ(snapshot["mining"], true);
  EXPECT_EQ(snapshot["emerging"], json::array()) << "nothing is mined before it is digested";
}

}  // namespace
}  // namespace tavrin::service::testing

// Importing exports over HTTP: the same conversations are kept once whatever source the upload names,
// entries that are not conversations are counted as skipped, a named upload leaves a receipt that
// answers after a timeout, and a large import leaves the database free for other requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "contract_fixture.h"

namespace tavrin::service::testing {
namespace {

// Builds small exports in a tree shape and a flat shape, uploads them through ImportContract's
// helpers, and checks the counts in the answer against what the profile, rules and receipt routes
// report afterwards. Uploads add to the signed-in user's stored conversations, so the order of
// steps inside a test matters. Two tests use further clients and a second user to check timeouts,
// ownership and concurrent reads. A tree conversation here is the chain root, q, a, with the id
// doubling as title.
json tree_conversation(const std::string& id, const std::string& user_text) {
  json mapping = {
      {"root", {{"parent", nullptr}, {"message", nullptr}}},
      {"q",
       {{"parent", "root"},
        {"message", {{"author", {{"role", "user"}}}, {"content", {{"parts", {user_text}}}}}}}},
      {"a",
       {{"parent", "q"},
        {"message", {{"author", {{"role", "assistant"}}}, {"content", {{"parts", {"Sure."}}}}}}}},
  };
  return {{"conversation_id", id},
          {"title", id},
          {"create_time", 1700000000},
          {"current_node", "a"},
          {"mapping", mapping}};
}

// The flat shape lists messages in order with no parent links, and calls the user "human".
json flat_conversation(const std::string& id, const std::string& user_text) {
  return {{"uuid", id},
          {"name", id},
          {"chat_messages",
           {{{"sender", "human"}, {"text", user_text}}, {{"sender", "assistant"}, {"text", "Ok."}}}}};
}

class ImportContract : public SignedInContract {
 protected:
  ImportContract() : SignedInContract("importer@example.com") {}
  // Runs before each test, because profile and rules are read right after an upload with no wait.
  // A fatal failure here makes GoogleTest skip the test body.
  void SetUp() override {
    ASSERT_EQ(client->Post("/__test__/slow-mining", R"({"ms":0})", "application/json")->status, 200);
  }

  // Returns the parsed answer. An empty receipt sends no Idempotency-Key header, so that upload is
  // unnamed.
  json upload(const std::string& source, const std::string& body, const std::string& receipt = "") {
    auto headers = bearer(user.access_token);
    if (!receipt.empty()) headers.emplace("Idempotency-Key", receipt);
    const auto res = client->Post("/ingest/upload?source=" + source, headers, body, "application/json");
    EXPECT_EQ(res->status, 200) << res->body;
    return json::parse(res->body);
  }
  // Pass the status when a failure is expected; the body must be JSON either way, or parse throws.
  json get(const std::string& path, int status = 200) {
    const auto res = client->Get(path, bearer(user.access_token));
    EXPECT_EQ(res->status, status) << path << ": " << res->body;
    return json::parse(res->body);
  }
};

TEST_F(ImportContract, TheSameExportTwiceIsKeptOnceWhateverSourceTheUploadNames) {
  // Two sessions that give the same instruction: emerging, not confirmed, however often they arrive.
  const json tree =
      json::array({tree_conversation("t1", "Always answer in French."),
                   tree_conversation("t2", "Always answer in French."), json{{"no_id", 1}}, 42});
  const json flat = json::array({flat_conversation("f1", "Hello there")});
  struct Step {
    const char* name;
    const char* named;
    // Kept as a reference because the loop tells tree from flat by address; a copy would make each
    // step look like flat.
    const json& body;
    const char* source;
    int inserted, unchanged;
  };
  // Each step builds on what the earlier ones stored, so the order is part of the test. The fourth
  // column is the source the service must report, which follows the shape of the export and not
  // the name in the upload.
  const Step steps[] = {
      {"tree export as chatgpt", "chatgpt", tree, "chatgpt", 2, 0},
      {"the same again", "chatgpt", tree, "chatgpt", 0, 2},
      {"the same, named claude", "claude", tree, "chatgpt", 0, 2},
      {"flat export named chatgpt", "chatgpt", flat, "claude", 1, 0},
      {"flat export again as claude", "claude", flat, "claude", 0, 1},
  };
  for (const auto& step : steps) {
    const auto answer = upload(step.named, step.body.dump());
    EXPECT_EQ(answer["source"], step.source) << step.name;
    EXPECT_EQ(answer["inserted"], step.inserted) << step.name;
    EXPECT_EQ(answer["updated"], 0) << step.name;
    EXPECT_EQ(answer["unchanged"], step.unchanged) << step.name;
    // The tree export carries two entries that are not conversations, an object without an id and
    // the number 42; the flat one has none.
    const int skipped = &step.body == &tree ? 2 : 0;
    EXPECT_EQ(answer["skipped"], skipped) << step.name;
    EXPECT_EQ(answer["skipped_reasons"].value("not_a_conversation", 0), skipped) << step.name;
  }
  const auto profile = get("/me/profile")["profile"];
  // Two tree conversations and one flat, although five uploads were made.
  EXPECT_EQ(profile["stats"]["conversations"], 3);
  const auto rules = get("/me/rules");
  EXPECT_EQ(rules["rules"].size(), 0u) << rules.dump();
  ASSERT_EQ(rules["emerging"].size(), 1u) << rules.dump();
  // One for t1 and one for t2. The tree export arrived three times, so counting arrivals would
  // give 6.
  EXPECT_EQ(rules["emerging"][0]["occurrences"], 2) << rules.dump();
}

TEST_F(ImportContract, OneInvalidByteCostsOneCharacterNotTheUpload) {
  std::string body =
      json::array({flat_conversation("f1", "caf\xC3\xA9 ok"), flat_conversation("f2", "x")}).dump();
  // Done after dump, which throws on invalid UTF-8. The first "ok" is in f1's text, where the byte
  // FF, which UTF-8 never uses, takes the place of the "o"; the valid é before it must not be
  // counted.
  body.replace(body.find("ok"), 1, "\xFF");
  const auto answer = upload("claude", body);
  EXPECT_EQ(answer["inserted"], 2) << answer.dump();
  EXPECT_EQ(answer["repaired_characters"], 1);
}

TEST_F(ImportContract, ANamedUploadLeavesAReceiptThatAnswersAfterATimeout) {
  // The error is a plain string here, not an object with code and message.
  EXPECT_EQ(get("/ingest/receipts/never-sent", 404)["error"].is_string(), true);

  // The import itself is slowed after its receipt exists; the client gives up before it ends.
  ASSERT_EQ(client
                ->Post("/__test__/delay", R"({"method":"IMPORT","path":"/ingest/upload","ms":1500})",
                       "application/json")
                ->status,
            200);
  const std::string body = json::array({tree_conversation("t1", "Hi"), tree_conversation("t2", "Yo")}).dump();
  auto impatient = service.client();
  // Gives up after 300 ms of a 1500 ms delay, leaving about 1200 ms in which the receipt can be
  // seen as working. A separate client keeps this timeout off the fixture's own.
  impatient->set_read_timeout(std::chrono::milliseconds(300));
  auto headers = bearer(user.access_token);
  headers.emplace("Idempotency-Key", "upload-1");
  // An empty result means that no answer arrived, as opposed to an error status.
  EXPECT_FALSE(impatient->Post("/ingest/upload?source=chatgpt", headers, body, "application/json"));

  EXPECT_EQ(get("/ingest/receipts/upload-1")["state"], "working");
  json receipt = json::object();
  // The empty object has no state, so at least one poll happens; 100 rounds of 50 ms allow about
  // five seconds of waiting.
  for (int i = 0; i < 100 && receipt.value("state", "") != "done"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    receipt = get("/ingest/receipts/upload-1");
  }
  ASSERT_EQ(receipt["state"], "done") << receipt.dump();
  // The repeat below must also say 2. Importing these conversations afresh would report 0 inserted
  // and 2 unchanged, so the number tells a replayed answer from a second import.
  EXPECT_EQ(receipt["answer"]["inserted"], 2);

  // Sending it again under the same key answers the same, without taking it in again.
  EXPECT_EQ(upload("chatgpt", body, "upload-1")["inserted"], 2);
  // Receipts are the user's own.
  const auto other = sign_in_through_form(*client, "someone-else@example.com");
  // The same 404 as for a key that was never sent.
  EXPECT_EQ(client->Get("/ingest/receipts/upload-1", bearer(other.access_token))->status, 404);
}

TEST_F(ImportContract, AnotherUsersRequestIsNotHeldUpByALargeImport) {
  json conversations = json::array();
  // Distinct ids and distinct instructions, so no conversation can be folded into another and the
  // import has real work for all 3000.
  for (int i = 0; i < 3000; ++i) {
    conversations.push_back(
        tree_conversation("c" + std::to_string(i), "Always use tabs " + std::to_string(i)));
  }
  const std::string body = conversations.dump();
  const auto other = sign_in_through_form(*client, "neighbour@example.com");
  // Cleared by the import thread and read by the loop below, hence atomic.
  std::atomic<bool> importing = true;
  std::thread import([&] {
    auto own = service.client();
    // Long enough that a slow import is not cut off by the client's own timeout.
    own->set_read_timeout(std::chrono::minutes(5));
    const auto res =
        own->Post("/ingest/upload?source=chatgpt", bearer(user.access_token), body, "application/json");
    EXPECT_EQ(res->status, 200);
    importing = false;
  });
  // The neighbour's reads all answer while the import goes on; the slowest is reported, not asserted on
  // as a time (the figure belongs in the benchmarks), but it must be far below the import's own length.
  auto neighbour = service.client();
  std::chrono::milliseconds slowest{0};
  int answered = 0;
  const auto started = std::chrono::steady_clock::now();
  // A head start, so that the reads fall inside the import and not before it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  while (importing) {
    const auto before = std::chrono::steady_clock::now();
    const auto res = neighbour->Get("/me/profile", bearer(other.access_token));
    ASSERT_EQ(res->status, 200);
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - before));
    ++answered;
  }
  import.join();
  const auto whole =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // Puts the figure in GoogleTest's XML report.
  RecordProperty("slowest_neighbour_ms", static_cast<int>(slowest.count()));
  std::cout << "import took " << whole.count() << " ms; " << answered << " neighbour reads, slowest "
            << slowest.count() << " ms\n";
  // Without this a loop that never ran would leave slowest at 0 and pass the next check unnoticed.
  EXPECT_GT(answered, 1);
  // The slowest read must stay under a quarter of the import: for an import of 8000 ms, below 2000
  // ms.
  EXPECT_LT(slowest * 4, whole);
  EXPECT_EQ(get("/me/profile")["profile"]["stats"]["conversations"], 3000);
}

}  // namespace
}  // namespace tavrin::service::testing

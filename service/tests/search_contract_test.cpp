// Conversation search over the real binary: the owner's saved conversations found by a word of a
// message, with a marked snippet; never another user's, never an incognito one; bad
// parameters refused by name.
#include <gtest/gtest.h>

#include "contract_fixture.h"

namespace tavrin::service::testing {
namespace {

class SearchContract : public SignedInContract {
 protected:
  SearchContract() : SignedInContract("search@example.com") {}

  // Posts one turn and reads its run's events from the start before returning, so a search that
  // follows comes after the reply. The status check does not stop the helper; a refused turn is
  // recorded as a failure with its response body.
  Submission saved_turn(const std::string& message, const std::string& key, const std::string& token) {
    const auto submission = submit_chat(*client, token, {{"message", message}, {"model", "sonnet"}}, key);
    EXPECT_EQ(submission.status, 200) << submission.body;
    read_run_events(*client, token, submission.run_id, 0);
    return submission;
  }

  httplib::Result search(const std::string& query, const std::string& token) {
    return client->Get("/conversations/search?" + query, bearer(token));
  }

  json results(const std::string& words, const std::string& token) {
    // The words are encoded here because search() puts its argument into the URL as it stands,
    // which lets the bad-parameter test write whole query strings itself.
    const auto res = search("q=" + httplib::detail::encode_query_param(words), token);
    EXPECT_EQ(res->status, 200) << res->body;
    return json::parse(res->body)["results"];
  }
};

TEST_F(SearchContract, FindsTheOwnersSavedConversationsAndNeverAnIncognitoOne) {
  const auto mine = saved_turn("How do I rotate the zebrafish tokens?", "key-mine", user.access_token);
  const auto other = sign_in_through_form(*client, "someone@example.com");
  saved_turn("zebrafish for someone else", "key-theirs", other.access_token);
  const auto incognito =
      client->Post("/chat", bearer(user.access_token),
                   json{{"message", "zebrafish in private"}, {"model", "sonnet"}, {"anonymous", true}}.dump(),
                   "application/json");
  ASSERT_EQ(incognito->status, 200);

  // The query is only the beginning of the saved word, so this asks for a prefix match too. Three
  // messages hold the word, but one belongs to another user and one is incognito, which leaves one
  // result.
  const auto found = results("zebra", user.access_token);
  ASSERT_EQ(found.size(), 1u) << found.dump();
  EXPECT_EQ(found[0]["threadId"], mine.thread_id);
  EXPECT_EQ(found[0]["title"], "How do rotate zebrafish tokens");
  EXPECT_TRUE(found[0]["messageId"].is_string());
  // Control characters 2 and 3 enclose the whole matched word, not just the typed prefix. A hex
  // escape swallows every hex digit after it, so a word starting with a to f would need the
  // literal split after the marker.
  EXPECT_NE(found[0]["snippet"].get<std::string>().find("\x02zebrafish\x03"), std::string::npos);
  EXPECT_EQ(results("zebrafish", other.access_token).size(), 1u);
  EXPECT_TRUE(results("private", user.access_token).empty()) << "incognito text is never indexed";

  // Deleting the conversation must also take its text out of the search.
  ASSERT_EQ(client->Delete("/sessions/" + mine.thread_id, bearer(user.access_token))->status, 200);
  EXPECT_TRUE(results("zebrafish", user.access_token).empty());
}

TEST_F(SearchContract, RefusesBadParametersAndStrangersAndAnswersNothingForNoWords) {
  // The limit is tried on both sides of its bounds: 0 and 51 are refused, 50 is accepted. An empty
  // query is a valid request, unlike one of 501 characters.
  const struct {
    std::string query;
    std::string token;
    int status;
  } cases[] = {
      {"q=x", "not-a-token", 401},
      {"q=x&limit=0", user.access_token, 400},
      {"q=x&limit=51", user.access_token, 400},
      {"q=x&limit=ten", user.access_token, 400},
      {"q=" + std::string(501, 'a'), user.access_token, 400},
      {"q=x&limit=50", user.access_token, 200},
      {"q=", user.access_token, 200},
  };
  for (const auto& c : cases) {
    const auto res = search(c.query, c.token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.query.substr(0, 40) << " " << res->body;
  }
  // Quotes, OR and NEAR are operators in full-text query languages; here they must count as plain
  // text. results() expects a 200, so a query syntax error would fail too.
  EXPECT_TRUE(results("\" OR * NEAR(", user.access_token).empty());
}

}  // namespace
}  // namespace tavrin::service::testing

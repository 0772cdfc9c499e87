// Conversation search over the real schema in memory: what people type only ever becomes words to look
// for, ranking puts titles first, snippets mark the match, and nothing incognito or of another user is
// ever found, also after a conversation is deleted.
#include "chat/conversation_search.h"

#include <gtest/gtest.h>

#include "chat/thread_store.h"
#include "storage/migrations.h"

namespace tavrin::service {
namespace {

TEST(SearchExpression, TypedTextBecomesQuotedWordPrefixesAndNothingElse) {
  const struct {
    const char* typed;
    const char* expression;
  } cases[] = {
      {"deploy", R"("deploy"*)"},
      {"  Deploy   kube ", R"("Deploy"* "kube"*)"},
      {R"(a" OR user_id:* NEAR(x) -- ')", R"("a"* "OR"* "user"* "id"* "NEAR"* "x"*)"},
      {"café über",
       "\"caf\xC3\xA9\"* \"\xC3\xBC"
       "ber\"*"},
      {"***  \"\" ()", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(search_expression(c.typed), c.expression) << c.typed;
}

class ConversationSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    migrate(db);
    db.write([](const Connection& sql) {
      for (const char* user : {"u1", "u2"}) {
        sql.run("INSERT INTO users (id, email, created_at) VALUES (?, ?, ?)", user, std::string(user) + "@x",
                "2026-01-01T00:00:00Z");
      }
    });
  }

  // A conversation of the user with the given messages, alternating user and assistant rows.
  std::string conversation(const std::string& user, const std::string& first,
                           std::vector<std::string> replies, bool anonymous = false) {
    return db.write([&](const Connection& sql) {
      const std::string thread = create_thread(sql, user, first, anonymous, 1000);
      append_user_message(sql, thread, thread + "-m0", first, "2026-01-01T00:00:00Z");
      int n = 1;
      for (const auto& reply : replies) {
        append_assistant_message(sql, thread,
                                 {{"id", thread + "-m" + std::to_string(n++)},
                                  {"role", "assistant"},
                                  {"blocks",
                                   {{{"kind", "tool"}, {"id", "c1"}, {"phase", {{"label", "grep(needle)"}}}},
                                    {{"kind", "text"}, {"id", "text-1"}, {"content", reply}}}}});
      }
      return thread;
    });
  }

  std::vector<SearchHit> search(const std::string& user, const std::string& text, size_t limit = 20) {
    return db.read([&](const Connection& sql) { return search_conversations(sql, user, text, limit); });
  }

  Database db = Database::open(":memory:");
};

TEST_F(ConversationSearch, FindsByTitleAndMessageTextTitlesFirstWithTheMatchMarked) {
  const auto by_message = conversation("u1", "what is new", {"The deployment pipeline runs nightly."});
  const auto by_title = conversation("u1", "Deployment checklist", {"Check the logs first."});
  conversation("u1", "unrelated", {"Nothing to see."});

  const auto hits = search("u1", "deploy");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].thread_id, by_title) << "a title match ranks first";
  EXPECT_EQ(hits[0].message_id, by_title + "-m0") << "its first message holds the title's words";
  EXPECT_EQ(hits[1].thread_id, by_message);
  EXPECT_EQ(hits[1].message_id, by_message + "-m1");
  EXPECT_EQ(hits[1].title, "What is new");
  EXPECT_NE(hits[1].snippet.find("\x02"
                                 "deployment\x03"),
            std::string::npos)
      << hits[1].snippet;
}

TEST_F(ConversationSearch, EveryWordMustMatchAndOnlyWhatTheReaderSaw) {
  const auto both = conversation("u1", "notes", {"alpha and beta together"});
  conversation("u1", "other", {"alpha alone"});
  const auto hits = search("u1", "beta alp");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].thread_id, both);
  EXPECT_TRUE(search("u1", "needle").empty()) << "tool inputs are not the reply's text";
  EXPECT_TRUE(search("u1", "  \"*( ").empty());
}

TEST_F(ConversationSearch, NeverFindsIncognitoOrAnotherUsersOrDeletedConversations) {
  conversation("u1", "secret plan", {"the secret is out"}, /*anonymous=*/true);
  conversation("u2", "secret of someone else", {"secret"});
  const auto mine = conversation("u1", "my secret", {"kept"});
  const auto hits = search("u1", "secret");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].thread_id, mine);

  ThreadStore(db).remove("u1", mine);
  EXPECT_TRUE(search("u1", "secret").empty());
  EXPECT_EQ(db.read([](const Connection& sql) {
    auto rows = sql.query("SELECT COUNT(*) AS n FROM conversation_search WHERE user_id = 'u1'");
    rows.step();
    return rows.integer("n");
  }),
            0)
      << "deleting a conversation leaves nothing of it in the index";
}

TEST_F(ConversationSearch, AnswersOneHitPerConversationUpToTheLimit) {
  for (int i = 0; i < 5; ++i) conversation("u1", "topic " + std::to_string(i), {"topic again", "topic"});
  EXPECT_EQ(search("u1", "topic").size(), 5u);
  EXPECT_EQ(search("u1", "topic", 3).size(), 3u);
}

TEST_F(ConversationSearch, WholeWordsComeBeforeStartsOfLongerWordsEachConversationOnce) {
  const auto starts = conversation("u1", "notes", {"deployment deployments deploying deployed"});
  const auto whole = conversation("u1", "other", {"we deploy on fridays, after the deployment review"});
  const auto hits = search("u1", "deploy");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].thread_id, whole);
  EXPECT_NE(hits[0].snippet.find("\x02"
                                 "deploy\x03"),
            std::string::npos)
      << hits[0].snippet;
  EXPECT_EQ(hits[1].thread_id, starts);
  ASSERT_EQ(search("u1", "deploy", 1).size(), 1u);
  EXPECT_EQ(search("u1", "deploy", 1)[0].thread_id, whole);
}

TEST_F(ConversationSearch, ATitleMatchOpensAtItsMessageEvenBehindMoreRecentMatches) {
  const auto old = conversation("u1", "Kubernetes upgrade plan", {"first reply"});
  // More recent messages with the word than are scored, none of them in a title.
  const std::vector<std::string> replies(50, "kubernetes again");
  for (int64_t sent = 0; sent <= kScoredMessages; sent += 51) conversation("u1", "chat", replies);

  const auto hits = search("u1", "kubernetes");
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].thread_id, old) << "a title match ranks first";
  EXPECT_EQ(hits[0].message_id, old + "-m0");
  EXPECT_EQ(hits[0].snippet.find("\x02"
                                 "Kubernetes\x03 upgrade plan"),
            0u)
      << hits[0].snippet;
}

}  // namespace
}  // namespace tavrin::service

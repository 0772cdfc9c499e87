// Reading both export shapes: the active branch of the tree shape, titles taken from the first user message,
// unknown fields and non-text parts ignored, damaged exports refused or skipped without harm.
#include "ingest_parsers.h"

#include <gtest/gtest.h>

namespace tavrin::service {
namespace {

using nlohmann::json;

json tree_node(const char* parent, const char* role, const char* text) {
  json node = {{"parent", parent ? json(parent) : json(nullptr)}};
  node["message"] = {{"author", {{"role", role}}},
                     {"content", {{"content_type", "text"}, {"parts", {text}}}}};
  return node;
}

TEST(TreeExport, KeepsOnlyTheActiveBranchWithOrWithoutChildLinks) {
  // root → q1 → a1 → q2 → a2 (active) and a1 → q2b → a2b (an edited branch the user left).
  json mapping = {
      {"root", {{"parent", nullptr}, {"message", nullptr}}},
      {"sys", tree_node("root", "system", "You are helpful.")},
      {"q1", tree_node("sys", "user", "How do I sort?")},
      {"a1", tree_node("q1", "assistant", "Use sort().")},
      {"q2", tree_node("a1", "user", "And in reverse?")},
      {"a2", tree_node("q2", "assistant", "Use reverse().")},
      {"q2b", tree_node("a1", "user", "Old question")},
      {"a2b", tree_node("q2b", "assistant", "Old answer")},
  };
  const std::vector<ImportedTurn> expected = {{"user", "How do I sort?"},
                                              {"assistant", "Use sort()."},
                                              {"user", "And in reverse?"},
                                              {"assistant", "Use reverse()."}};
  json with_children = mapping;
  with_children["a1"]["children"] = {"q2", "q2b"};
  for (const auto& [name, nodes] :
       {std::pair{"no child links", mapping}, std::pair{"child links", with_children}}) {
    const json entry = {{"conversation_id", "c-1"}, {"title", "Sorting"}, {"create_time", 1700000000.5},
                        {"current_node", "a2"},     {"mapping", nodes},   {"unknown_field", {1, 2}}};
    const auto conversation = parse_tree_conversation(entry);
    ASSERT_TRUE(conversation) << name;
    EXPECT_EQ(conversation->id, "c-1") << name;
    EXPECT_EQ(conversation->title, "Sorting") << name;
    EXPECT_EQ(conversation->created_at, "2023-11-14T22:13:20.500Z") << name;
    EXPECT_EQ(conversation->turns, expected) << name;
  }
}

TEST(TreeExport, NonTextPartsAreSkippedAndALoopInParentsEnds) {
  json mapping = {
      {"q",
       {{"parent", "a"},
        {"message",
         {{"author", {{"role", "user"}}},
          {"content", {{"parts", {json{{"asset", "img"}}, "Look at this"}}}}}}}},
      {"a",
       {{"parent", "q"},
        {"message", {{"author", {{"role", "assistant"}}}, {"content", {{"parts", {"Nice"}}}}}}}},
  };
  const auto conversation =
      parse_tree_conversation({{"id", "loop"}, {"current_node", "a"}, {"mapping", mapping}});
  ASSERT_TRUE(conversation);
  EXPECT_EQ(conversation->turns,
            (std::vector<ImportedTurn>{{"user", "Look at this"}, {"assistant", "Nice"}}));
}

TEST(FlatExport, ReadsTextOrContentPartsAndTitlesFromTheFirstUserMessage) {
  const json entry = {
      {"uuid", "u-1"},
      {"name", nullptr},
      {"created_at", "2025-01-02T03:04:05Z"},
      {"chat_messages",
       {{{"sender", "human"},
         {"text", ""},
         {"content", {{{"type", "text"}, {"text", "Always use pnpm\nplease"}}}}},
        {{"sender", "assistant"}, {"text", "Noted."}},
        {{"sender", "tool"}, {"text", "ignored"}}}},
  };
  const auto conversation = parse_flat_conversation(entry);
  ASSERT_TRUE(conversation);
  EXPECT_EQ(conversation->title, "Always use pnpm");
  EXPECT_EQ(conversation->created_at, "2025-01-02T03:04:05Z");
  EXPECT_EQ(conversation->turns,
            (std::vector<ImportedTurn>{{"user", "Always use pnpm\nplease"}, {"assistant", "Noted."}}));
}

TEST(ConversationsExport, RefusesWhatIsNotAListAndSkipsEntriesWithoutIds) {
  struct Case {
    const char* name;
    std::string text;
    bool fails;
    size_t conversations;
    int skipped;
  };
  const Case cases[] = {
      {"malformed", "[{\"uuid\":", true, 0, 0},
      {"an object", R"({"title":"x"})", true, 0, 0},
      {"a number", "42", true, 0, 0},
      {"empty list", "[]", false, 0, 0},
      {"wrapped list", R"({"conversations":[{"uuid":"a","chat_messages":[]}]})", false, 1, 0},
      {"both shapes and junk",
       R"([{"uuid":"a","chat_messages":[]},{"id":"b","mapping":{}},{"title":"no id"},7])", false, 2, 2},
  };
  for (const auto& c : cases) {
    const auto outcome = parse_conversations_export(c.text);
    EXPECT_EQ(outcome.failure.has_value(), c.fails) << c.name;
    if (c.fails) continue;
    ASSERT_TRUE(outcome.parsed) << c.name;
    EXPECT_EQ(outcome.parsed->conversations.size(), c.conversations) << c.name;
    EXPECT_EQ(outcome.parsed->skipped, c.skipped) << c.name;
  }
}

TEST(ConversationsExport, DigestChangesWithTheTurnsOnly) {
  ImportedConversation a{"id", "Title", "2025-01-01", "2025-01-01", {{"user", "hi"}}};
  ImportedConversation later = a;
  later.updated_at = "2025-02-01";
  ImportedConversation edited = a;
  edited.turns.push_back({"assistant", "hello"});
  EXPECT_EQ(conversation_digest(a), conversation_digest(later));
  EXPECT_NE(conversation_digest(a), conversation_digest(edited));
}

}  // namespace
}  // namespace tavrin::service

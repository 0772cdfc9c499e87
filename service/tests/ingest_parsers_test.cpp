// Reading both export shapes: the active branch of the tree shape, titles taken from the first user message,
// unknown fields and non-text parts ignored, damaged exports refused or skipped without harm.
#include "memory/ingest_parsers.h"

#include <gtest/gtest.h>

#include <optional>

namespace tavrin::service {
namespace {

using nlohmann::json;

// Passes hand-built exports straight to the parsers, with no service running, and checks the
// turns, titles, dates, skip counts and repairs that come out. tree_node makes one message of a
// tree, and timed_node adds an optional time to it. The tests go from single conversations of each
// shape, through whole exports, to choosing a branch when none is named, dating and UTF-8 repair.
// A null parent marks a top node.
json tree_node(const char* parent, const char* role, const char* text) {
  // The choice is made before building the value, because a null char pointer must not be read as
  // a string.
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
  // Oldest first, though the branch is named by its last node. The system message on the path is
  // left out, as is the abandoned pair q2b and a2b.
  const std::vector<ImportedTurn> expected = {{"user", "How do I sort?"},
                                              {"assistant", "Use sort()."},
                                              {"user", "And in reverse?"},
                                              {"assistant", "Use reverse()."}};
  json with_children = mapping;
  // Only a1 gets child links, and they name both branches, so following children alone could not
  // tell which one is active.
  with_children["a1"]["children"] = {"q2", "q2b"};
  for (const auto& [name, nodes] :
       {std::pair{"no child links", mapping}, std::pair{"child links", with_children}}) {
    // The half second in create_time must survive: 1700000000.5 becomes 22:13:20.500 below.
    // unknown_field must have no effect.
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
  // q and a name each other as parent. From a the walk reaches q and would return to a, so it has
  // to stop at a node already visited and yield each turn once. The image part in q is dropped
  // while its text is kept.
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
  // The id comes from "id" here, as there is no conversation_id.
  const auto conversation =
      parse_tree_conversation({{"id", "loop"}, {"current_node", "a"}, {"mapping", mapping}});
  ASSERT_TRUE(conversation);
  EXPECT_EQ(conversation->turns,
            (std::vector<ImportedTurn>{{"user", "Look at this"}, {"assistant", "Nice"}}));
}

TEST(FlatExport, ReadsTextOrContentPartsAndTitlesFromTheFirstUserMessage) {
  // Both fallbacks are forced: the null name sends the title to the first user message, and the
  // empty text sends that message to its content parts.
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
  // Cut at the line break, while the turn itself keeps both lines.
  EXPECT_EQ(conversation->title, "Always use pnpm");
  EXPECT_EQ(conversation->created_at, "2025-01-02T03:04:05Z");
  // "human" has become "user", and the message from "tool" is left out.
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
  // A wrapped list is accepted, but an object without "conversations" is refused. In the last row
  // a and b are kept even though they hold no messages, while the object without an id and the
  // number 7 make the two skipped.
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
    // A refused export has no parsed result to compare, so its last two columns are unused.
    if (c.fails) continue;
    ASSERT_TRUE(outcome.parsed) << c.name;
    EXPECT_EQ(outcome.parsed->conversations.size(), c.conversations) << c.name;
    EXPECT_EQ(outcome.parsed->skipped, c.skipped) << c.name;
  }
}

TEST(ConversationsExport, DigestChangesWithTheTurnsOnly) {
  ImportedConversation a{"id", "Title", "2025-01-01", "2025-01-01", {{"user", "hi"}}};
  // Differs from a in updated_at alone, so a re-export with a newer date must still count as
  // unchanged.
  ImportedConversation later = a;
  later.updated_at = "2025-02-01";
  ImportedConversation edited = a;
  edited.turns.push_back({"assistant", "hello"});
  EXPECT_EQ(conversation_digest(a), conversation_digest(later));
  EXPECT_NE(conversation_digest(a), conversation_digest(edited));
}

// With nullopt the create_time key is left out entirely, not set to null.
json timed_node(const char* parent, const char* role, const char* text, std::optional<double> time) {
  json node = tree_node(parent, role, text);
  if (time) node["message"]["create_time"] = *time;
  return node;
}

TEST(TreeExport, WithoutAUsableCurrentNodeFollowsTheNewestLeaf) {
  // q1 → a1 → (q2 → a2 at 300) and (q2b → a2b at 200): the newest leaf is a2.
  const json timed = {
      {"root", {{"parent", nullptr}, {"message", nullptr}}}, {"q1", timed_node("root", "user", "One", 100)},
      {"a1", timed_node("q1", "assistant", "Two", 110)},     {"q2", timed_node("a1", "user", "New", 290)},
      {"a2", timed_node("q2", "assistant", "Newer", 300)},   {"q2b", timed_node("a1", "user", "Old", 190)},
      {"a2b", timed_node("q2b", "assistant", "Older", 200)},
  };
  // Without times: the deepest leaf (zz, named to sort last, is the shallow one).
  const json untimed = {
      {"root", {{"parent", nullptr}, {"message", nullptr}}},
      {"b", timed_node("root", "user", "Hi", std::nullopt)},
      {"c", timed_node("b", "assistant", "Hello", std::nullopt)},
      {"d", timed_node("c", "user", "Again", std::nullopt)},
      {"e", timed_node("d", "assistant", "Sure", std::nullopt)},
      {"zz", timed_node("root", "user", "Abandoned", std::nullopt)},
  };
  struct Case {
    const char* name;
    json entry;
    std::vector<std::string> texts;
  };
  // A current_node that is not in the mapping must act as if it were absent. With times, a2 at 300
  // beats a2b at 200, although a2b sorts later by key. Without times, depth decides: e lies four
  // steps below root and zz only one.
  const Case cases[] = {
      {"no current_node", {{"id", "x"}, {"mapping", timed}}, {"One", "Two", "New", "Newer"}},
      {"a current_node not in the mapping",
       {{"id", "x"}, {"current_node", "gone"}, {"mapping", timed}},
       {"One", "Two", "New", "Newer"}},
      {"no times at all", {{"id", "x"}, {"mapping", untimed}}, {"Hi", "Hello", "Again", "Sure"}},
  };
  for (const auto& c : cases) {
    const auto conversation = parse_tree_conversation(c.entry);
    ASSERT_TRUE(conversation) << c.name;
    // Texts are enough here, since each message in a mapping has its own wording.
    std::vector<std::string> texts;
    for (const auto& turn : conversation->turns) texts.push_back(turn.text);
    EXPECT_EQ(texts, c.texts) << c.name;
  }
}

TEST(ConversationsExport, WithoutACreationTimeTheEarliestMessageDatesIt) {
  // Neither create_time nor current_node is given for the conversation, so its date can only come
  // from the messages.
  const json tree = {{"id", "t"},
                     {"mapping",
                      {{"q", timed_node(nullptr, "user", "Hi", 1700000300)},
                       {"a", timed_node("q", "assistant", "Yo", 1700000400)}}}};
  // The second message is the earlier one, so taking the first message's time would give 10:05
  // instead of 10:01.
  const json flat = {{"uuid", "f"},
                     {"chat_messages",
                      {{{"sender", "human"}, {"text", "Hi"}, {"created_at", "2025-03-01T10:05:00Z"}},
                       {{"sender", "assistant"}, {"text", "Yo"}, {"created_at", "2025-03-01T10:01:00Z"}}}}};
  const json timeless = {{"uuid", "n"}, {"chat_messages", {{{"sender", "human"}, {"text", "Hi"}}}}};
  // 1700000300 is 300 seconds after 22:13:20, which gives 22:18:20.
  EXPECT_EQ(parse_tree_conversation(tree)->created_at, "2023-11-14T22:18:20.000Z");
  EXPECT_EQ(parse_flat_conversation(flat)->created_at, "2025-03-01T10:01:00Z");
  // With no time anywhere the date stays empty; none is made up.
  EXPECT_EQ(parse_flat_conversation(timeless)->created_at, "");
}

TEST(ConversationsExport, InvalidUtf8IsRepairedOneCharacterAtATime) {
  struct Case {
    const char* name;
    std::string text;
    std::string repaired;
    int replaced;
  };
  // The UTF-8 bytes of U+FFFD, the replacement character.
  const std::string bad = "\xEF\xBF\xBD";
  // In these cases each offending byte costs one replacement: C0 AF gives two, the encoded
  // surrogate three, and the cut-off E2 9C two. The literals are split before "b" because a hex
  // escape takes in every hex digit that follows, so \xFFb would be read as one number.
  const Case cases[] = {
      {"valid text untouched", "caf\xC3\xA9 \xE2\x9C\x88 \xF0\x9F\x8E\x89",
       "caf\xC3\xA9 \xE2\x9C\x88 \xF0\x9F\x8E\x89", 0},
      {"a stray byte",
       "a\xFF"
       "b",
       "a" + bad + "b", 1},
      {"an overlong form",
       "a\xC0\xAF"
       "b",
       "a" + bad + bad + "b", 2},
      {"a surrogate", "\xED\xA0\x80", bad + bad + bad, 3},
      {"a sequence cut off at the end", "ab\xE2\x9C", "ab" + bad + bad, 2},
  };
  for (const auto& c : cases) {
    // repair_utf8 changes its argument in place and returns the number of replacements, so it
    // works on a copy of the constant case.
    std::string text = c.text;
    EXPECT_EQ(repair_utf8(text), c.replaced) << c.name;
    EXPECT_EQ(text, c.repaired) << c.name;
  }
  // E9 opens a three-byte sequence in UTF-8, but a quote follows. Only E9 may be replaced:
  // swallowing the quote as well would leave the string open and the export unreadable.
  const auto outcome =
      parse_conversations_export("[{\"uuid\":\"u\",\"name\":\"caf\xE9\",\"chat_messages\":[]}]");
  ASSERT_TRUE(outcome.parsed);
  EXPECT_EQ(outcome.parsed->repaired, 1);
  EXPECT_EQ(outcome.parsed->conversations.at(0).title, "caf" + bad);
  // The shape is recorded for each conversation, here from an entry with uuid and chat_messages.
  EXPECT_EQ(outcome.parsed->conversations.at(0).shape, ExportShape::kFlat);
}

}  // namespace
}  // namespace tavrin::service

// Mining repeated instructions: which sentences count, that spelling variants meet, that a session counts
// once, and when a message touches a rule.
#include "mining.h"

#include <gtest/gtest.h>

namespace tavrin::service {
namespace {

TEST(Mining, RecognisesInstructionsAndNormalisesTheirSpelling) {
  struct Case {
    const char* sentence;
    const char* key;
  };
  const Case cases[] = {
      {"Always run the tests before saying done.", "always run the tests before saying done"},
      {"  please ALWAYS run the tests before saying done!! ", "always run the tests before saying done"},
      {"Do not create barrel files", "don't create barrel files"},
      {"Dont create barrel files, please", "don't create barrel files"},
      {"Don\xE2\x80\x99t create barrel files", "don't create barrel files"},
      {"Please stop adding comments everywhere", "stop adding comments everywhere"},
      {"Never mind.", ""},  // too thin to be a rule
      {"Stop it!", ""},
      {"Always use pnpm", "always use pnpm"},
      {"I always forget the tests", ""},  // not an instruction
      {"Can you run the tests?", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(instruction_key(c.sentence), c.key) << c.sentence;
}

TEST(Mining, CountsSessionsNotRepetitionsAndKeepsTheFirstWording) {
  const std::vector<MiningSession> sessions = {
      {"chatgpt",
       {"Fix the bug. Always run the tests before saying done.", "always run the tests before saying done"}},
      {"chatgpt",
       {"Hi.\nDon't create barrel files (index.ts re-exports). Always run the tests before saying done!"}},
      {"claude", {"please always run the tests before saying done"}},
  };
  const auto mined = mine_instructions(sessions);
  ASSERT_EQ(mined.size(), 2u);
  EXPECT_EQ(mined[0].rule, "Always run the tests before saying done.");
  EXPECT_EQ(mined[0].occurrences, 3);
  EXPECT_EQ(mined[0].quote, "Always run the tests before saying done.");
  EXPECT_EQ(mined[0].reason, "repeated this in 3 separate sessions");
  EXPECT_EQ(mined[1].rule, "Don't create barrel files (index.ts re-exports).");
  EXPECT_EQ(mined[1].occurrences, 1);
  EXPECT_NE(mined[1].id.find('/'), std::string::npos) << "ids are namespaced";
  EXPECT_NE(mined[0].id, mined[1].id);
  EXPECT_EQ(candidate_for({mined[0].key, "x", "y"}, 1).id, mined[0].id) << "the id depends on the key only";
}

TEST(Mining, AMessageTouchesARuleThroughASignificantWord) {
  const char* rule = "Always run the tests before saying done.";
  EXPECT_TRUE(message_touches_rule("can you add a test for the parser", rule));
  EXPECT_FALSE(message_touches_rule("Run it", "Never run migrations by hand.")) << "short words do not count";
  EXPECT_FALSE(message_touches_rule("always before after", rule)) << "fillers do not count";
  EXPECT_TRUE(message_touches_rule("Set up the MIGRATIONS folder", "Never run migrations by hand."));
}

}  // namespace
}  // namespace tavrin::service

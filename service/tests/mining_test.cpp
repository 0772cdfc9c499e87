// Mining standing instructions: what counts as one, how its wordings meet, that a session counts once,
// and that the rule, its receipt and its reason come from the user's own words.
#include "memory/mining.h"

#include <gtest/gtest.h>

#include "memory/instruction_clauses.h"
#include "memory/rule_text.h"

namespace tavrin::service {
namespace {

std::vector<std::string> rules_in(const std::string& message) {
  std::vector<std::string> rules;
  for (const auto& instruction : instructions_in({message})) rules.push_back(instruction.rule);
  return rules;
}

TEST(Mining, ReadsTheInstructionOutOfItsSentenceAsAShortImperative) {
  struct Case {
    const char* message;
    std::vector<std::string> rules;
  };
  const Case cases[] = {
      {"  please ALWAYS run the tests before saying done!! ", {"Always run the tests before saying done."}},
      {"Fix the login bug, and from now on always run the tests.", {"Always run the tests."}},
      {"Do not create barrel files", {"Don't create barrel files."}},
      {"Don\xE2\x80\x99t ever push straight to main, please", {"Never push straight to main."}},
      {"We use pnpm in this monorepo.", {"Use pnpm in this monorepo."}},
      {"I prefer short answers.", {"Prefer short answers."}},
      {"Going forward, write commit messages in the imperative.",
       {"Write commit messages in the imperative."}},
      // Not instructions: reactions, questions, one-off requests, someone else's words, code.
      {"Never mind, I figured it out.", {}},
      {"Don't do that.", {}},
      {"Always happy to help haha.", {}},
      {"Can you always use pnpm?", {}},
      {"Don't change anything else in this file.", {}},
      {"My colleague wrote \"always use tabs, never spaces\" in the guide.", {}},
      {"```\n// never use any here\nconst x: any = 1;\n```", {}},
      {"Siempre usa pnpm, nunca npm.", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(rules_in(c.message), c.rules) << c.message;
}

TEST(Mining, WordingsOfOneRuleMeetAndEachSessionCountsOnce) {
  const std::vector<MiningSession> sessions = {
      {"claude", {"Never push straight to main.", "never push straight to main!"}},
      {"claude", {"Don't push directly to main because CI deploys main."}},
      {"chatgpt", {"do not push to main"}},
      {"codex", {"Please never push straight to main"}},
      {"chatgpt", {"Always use pnpm, not npm. Never mind the rest."}},
  };
  const auto mined = mine_instructions(sessions);
  ASSERT_EQ(mined.size(), 2u);
  EXPECT_EQ(mined[0].occurrences, 4);
  EXPECT_EQ(mined[0].rule, "Never push straight to main.");
  EXPECT_EQ(mined[0].quote, "Never push straight to main.");
  EXPECT_EQ(mined[0].reason, "said CI deploys main");
  EXPECT_EQ(mined[1].occurrences, 1);
  EXPECT_EQ(mined[1].reason, "said this in one session");
  EXPECT_NE(mined[0].id, mined[1].id);
  EXPECT_EQ(mined[0].id.rfind("mined/", 0), 0u);
}

TEST(Mining, NeverProducesARuleOrQuoteOverTheLimit) {
  std::string rambling = "Always make sure that";
  for (int i = 0; i < 120; ++i) rambling += " every service \xF0\x9F\x9A\x80 module";
  rambling += " has tests.";
  const auto found = instructions_in({rambling});
  ASSERT_EQ(found.size(), 1u);
  for (const auto& instruction : found) {
    EXPECT_LE(utf8_length(instruction.rule), kRuleCharacterLimit);
    EXPECT_LE(utf8_length(instruction.quote), kRuleCharacterLimit);
  }
}

}  // namespace
}  // namespace tavrin::service

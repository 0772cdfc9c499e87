// Enforcement checks each rule on its own terms: measured on labelled request/rule pairs
// (tests/data/enforcement_pairs.tsv), and a rule that applies shapes the reply.
#include "memory/enforcement.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tavrin::service {
namespace {

struct Pair {
  bool applies;
  std::string rule;
  std::string request;
};

// Cuts each line at its first two tabs into flag, rule and request, so a later tab stays in the
// request. Only a flag of exactly "1" means the rule applies. Blank lines, "#" lines and lines
// with fewer than two tabs are dropped silently, and a file that can't be opened yields an empty
// vector.
std::vector<Pair> labelled_pairs() {
  std::ifstream in(std::string(TAVRIN_SERVICE_TEST_DATA) + "/enforcement_pairs.tsv");
  std::vector<Pair> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.front() == '#') continue;
    const auto first = line.find('\t');
    const auto second = line.find('\t', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    out.push_back(
        {line.substr(0, first) == "1", line.substr(first + 1, second - first - 1), line.substr(second + 1)});
  }
  return out;
}

TEST(Enforcement, ANoteWhereARuleAppliesAndNoneWhereItDoesNot) {
  const auto pairs = labelled_pairs();
  // Without this floor an unreadable data file would pass: with no pairs, both ratios below fall
  // back to 1.0.
  ASSERT_GE(pairs.size(), 60u);
  size_t true_positive = 0, false_positive = 0, false_negative = 0;
  for (const auto& pair : pairs) {
    const bool noted = !enforcement_note({pair.rule}, pair.request, "").empty();
    if (noted && pair.applies) ++true_positive;
    if (noted && !pair.applies) ++false_positive;
    if (!noted && pair.applies) ++false_negative;
    if (noted != pair.applies)
      std::cout << (noted ? "noted where it does not apply: " : "missed: ") << pair.rule << " / "
                << pair.request << "\n";
  }
  // With 28 right notes and 2 wrong ones this is 28/30, about 0.93, and passes; 26 and 4 give
  // about 0.87 and fail. The zero case avoids dividing by zero.
  const double precision =
      true_positive + false_positive == 0 ? 1.0 : double(true_positive) / (true_positive + false_positive);
  const double recall =
      true_positive + false_negative == 0 ? 1.0 : double(true_positive) / (true_positive + false_negative);
  std::cout << "enforcement: precision " << precision << ", recall " << recall << "\n";
  EXPECT_GE(precision, 0.9);
  EXPECT_GE(recall, 0.9);
}

TEST(Enforcement, TheReplyKeepsToTheRuleAndNamesIt) {
  struct Case {
    const char* rule;
    const char* request;
    const char* kept;  // what the reply must say
  };
  const Case cases[] = {
      {"Always use pnpm, not npm.", "How do I install lodash?", "`pnpm add lodash`"},
      {"Use pnpm instead of npm.", "npm install is slow", "I'll use pnpm, not npm."},
      {"Never push straight to main because CI deploys main.", "push the fix to main",
       "I won't push straight to main."},
      {"Stop adding emoji to commit messages.", "write the commit message with emoji",
       "I'll stop adding emoji"},
  };
  for (const auto& c : cases) {
    // A second rule that has no bearing on the request goes in first, so the last check can tell
    // naming the right rule from listing them all.
    const auto note = enforcement_note({"Keep answers short.", c.rule}, c.request, "");
    EXPECT_NE(note.find(std::string("“") + c.rule + "”"), std::string::npos) << note;
    EXPECT_NE(note.find(c.kept), std::string::npos) << note;
    EXPECT_EQ(note.find("Keep answers short"), std::string::npos) << "only the rule that applies is named";
  }
}

TEST(Enforcement, TheToolsAPlannedReplyNamesCountToo) {
  // The request never mentions npm; only the planned reply does. In the second call the reply
  // contains "main", but not as a branch, so the shared word must not count.
  EXPECT_TRUE(rule_applies("Use pnpm, not npm.", "How do I start the dev server?", "Run `npm run dev`."));
  EXPECT_FALSE(
      rule_applies("Never push straight to main.", "Tell me a story", "It was the main event of the day."));
}

}  // namespace
}  // namespace tavrin::service

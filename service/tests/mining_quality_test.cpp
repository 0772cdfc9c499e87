// How well mining tells standing instructions from chatter, measured on a labelled set of user messages
// (tests/data/mining_messages.tsv). Each message is its own session, so a rule is confirmed only when
// different wordings of it group together across sessions. The figures are printed on every run.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "memory/mining.h"

namespace tavrin::service {
namespace {

struct Labelled {
  std::string label;  // the rule's name, or "-"
  std::string message;
};

std::vector<Labelled> labelled_messages() {
  std::ifstream in(std::string(TAVRIN_SERVICE_TEST_DATA) + "/mining_messages.tsv");
  std::vector<Labelled> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.front() == '#') continue;
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string message;
    for (size_t i = tab + 1; i < line.size(); ++i) {
      if (line.compare(i, 2, "\\n") == 0) {
        message.push_back('\n');
        ++i;
      } else {
        message.push_back(line[i]);
      }
    }
    out.push_back({line.substr(0, tab), std::move(message)});
  }
  return out;
}

double ratio(size_t part, size_t whole) {
  return whole == 0 ? 1.0 : static_cast<double>(part) / whole;
}

TEST(MiningQuality, TheLabelledSetIsLargeAndVaried) {
  const auto set = labelled_messages();
  std::map<std::string, int> wordings;
  size_t chatter = 0;
  for (const auto& entry : set) entry.label == "-" ? ++chatter : ++wordings[entry.label];
  const auto rules =
      std::count_if(wordings.begin(), wordings.end(), [](const auto& w) { return w.second >= 3; });
  EXPECT_GE(set.size(), 300u);
  EXPECT_GE(rules, 30);
  EXPECT_GE(chatter, set.size() - chatter);
}

TEST(MiningQuality, MessagesThatGiveAStandingInstructionAreTheOnesMined) {
  size_t true_positive = 0, false_positive = 0, false_negative = 0;
  for (const auto& entry : labelled_messages()) {
    const bool mined = !instructions_in({entry.message}).empty();
    const bool rule = entry.label != "-";
    if (mined && rule) ++true_positive;
    if (mined && !rule) ++false_positive;
    if (!mined && rule) ++false_negative;
    EXPECT_FALSE(mined && !rule) << "chatter mined as a rule: " << entry.message;
  }
  const double precision = ratio(true_positive, true_positive + false_positive);
  const double recall = ratio(true_positive, true_positive + false_negative);
  std::cout << "messages: precision " << precision << ", recall " << recall << "\n";
  EXPECT_GE(precision, 0.9);
  EXPECT_GE(recall, 0.8);
}

TEST(MiningQuality, RulesConfirmedAcrossSessionsAreTheRulesThePersonRepeated) {
  const auto set = labelled_messages();
  std::vector<MiningSession> sessions;
  std::map<std::string, std::set<std::string>> labels_of_key;
  std::map<std::string, int> wordings;
  for (const auto& entry : set) {
    sessions.push_back({"claude", {entry.message}});
    for (const auto& instruction : instructions_in({entry.message}))
      labels_of_key[instruction.key].insert(entry.label);
    if (entry.label != "-") ++wordings[entry.label];
  }
  std::set<std::string> repeated;
  for (const auto& [label, count] : wordings) {
    if (count >= 3) repeated.insert(label);
  }
  // A confirmed rule is right when most of its wordings carry one real label that no other confirmed
  // rule took already: a rule split in two counts its second half as wrong.
  size_t confirmed = 0, right = 0;
  std::set<std::string> found;
  for (const auto& candidate : mine_instructions(sessions)) {
    if (candidate.occurrences < 3) continue;
    ++confirmed;
    std::map<std::string, int> votes;
    for (const auto& key : candidate.member_keys) {
      for (const auto& label : labels_of_key[key]) ++votes[label];
    }
    const auto best = std::max_element(votes.begin(), votes.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    const bool ok = best != votes.end() && best->first != "-" && found.insert(best->first).second;
    right += ok ? 1 : 0;
    EXPECT_TRUE(ok) << "confirmed but not a distinct repeated rule: " << candidate.rule;
    EXPECT_LE(candidate.rule.size(), 500u);
    EXPECT_FALSE(candidate.quote.empty());
  }
  size_t recalled = 0;
  for (const auto& label : repeated) {
    recalled += found.contains(label) ? 1 : 0;
    if (!found.contains(label)) std::cout << "not confirmed: " << label << "\n";
  }
  const double precision = ratio(right, confirmed);
  const double recall = ratio(recalled, repeated.size());
  std::cout << "confirmed rules: precision " << precision << ", recall " << recall << " (" << confirmed
            << " confirmed, " << repeated.size() << " repeated in the set)\n";
  EXPECT_GE(precision, 0.9);
  EXPECT_GE(recall, 0.8);
}

}  // namespace
}  // namespace tavrin::service

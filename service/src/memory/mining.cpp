#include "memory/mining.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "chat/message_prose.h"
#include "memory/instruction_clauses.h"
#include "memory/rule_terms.h"
#include "storage/secrets.h"

namespace tavrin::service {
namespace {

std::vector<std::string> terms_of(const std::string& key) {
  std::vector<std::string> terms;
  std::istringstream in(key);
  for (std::string term; in >> term;) terms.push_back(term);
  return terms;
}

std::string slug(const std::string& key, size_t limit) {
  std::string out;
  for (const char c : key) {
    if (out.size() >= limit) break;
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out.push_back(c);
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

struct Group {
  std::vector<const SeenInstruction*> members;
  std::set<std::string> sessions;
  std::map<size_t, size_t> keys;  // distinct key (by index) -> members with it
};

// Whether two wordings are one rule, by their sorted terms.
bool same_terms(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  std::vector<std::string> shared;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(shared));
  const size_t smaller = std::min(a.size(), b.size());
  if (shared.empty()) return false;
  // Most of both wordings' terms are shared, or one wording is the other with more said.
  if (shared.size() * 4 >= a.size() + b.size()) return true;
  if (shared.size() == smaller && (smaller >= 2 || std::max(a.size(), b.size()) <= 2)) return true;
  // A tool or a name both are about ("tailwind", "v2") ties two short wordings together.
  return std::max(a.size(), b.size()) <= 4 &&
         std::any_of(shared.begin(), shared.end(),
                     [](const std::string& term) { return is_specific_term(term); });
}

MinedCandidate candidate_of(const Group& group) {
  // The wording said most often names the rule; the shortest of a tie is the cleanest.
  // The wording said most often names the rule, then the one holding most of the terms the others share,
  // then the shortest.
  std::map<std::string, int> term_count;
  for (const auto* seen : group.members) {
    for (const auto& term : terms_of(seen->instruction.key)) ++term_count[term];
  }
  auto shared_terms = [&](const SeenInstruction* seen) {
    int shared = 0;
    for (const auto& term : terms_of(seen->instruction.key)) shared += term_count[term] > 1 ? 1 : 0;
    return shared;
  };
  std::map<std::string, int> said;
  for (const auto* seen : group.members) ++said[seen->instruction.rule];
  const SeenInstruction* chosen = group.members.front();
  for (const auto* seen : group.members) {
    const auto score = std::make_tuple(said[seen->instruction.rule], shared_terms(seen),
                                       -static_cast<int>(seen->instruction.rule.size()));
    const auto best = std::make_tuple(said[chosen->instruction.rule], shared_terms(chosen),
                                      -static_cast<int>(chosen->instruction.rule.size()));
    if (score > best) chosen = seen;
  }
  MinedCandidate candidate;
  candidate.key = group.members.front()->instruction.key;
  candidate.id = "mined/" + slug(candidate.key, 40) + "-" + sha256_hex(candidate.key).substr(0, 8);
  for (const auto* seen : group.members) candidate.member_keys.push_back(seen->instruction.key);
  candidate.rule = chosen->instruction.rule;
  candidate.quote = chosen->instruction.quote;
  candidate.occurrences = static_cast<int>(group.sessions.size());
  for (const auto* seen : group.members) {
    if (!seen->instruction.reason.empty()) {
      candidate.reason = "said " + seen->instruction.reason;
      break;
    }
  }
  if (candidate.reason.empty()) {
    candidate.reason =
        candidate.occurrences == 1
            ? "said this in one session"
            : "repeated this in " + std::to_string(candidate.occurrences) + " separate sessions";
  }
  return candidate;
}

}  // namespace

std::vector<Instruction> instructions_in(const std::vector<std::string>& user_turns) {
  std::vector<Instruction> out;
  std::set<std::string> keys;
  for (const auto& turn : user_turns) {
    for (const auto& sentence : prose_sentences(turn)) {
      for (auto& parsed : standing_instructions(sentence)) {
        std::string key;
        for (const auto& term : parsed.terms) key += (key.empty() ? "" : " ") + term;
        if (!keys.insert(key).second) continue;
        out.push_back(
            {std::move(key), std::move(parsed.rule), std::move(parsed.quote), std::move(parsed.reason)});
      }
    }
  }
  return out;
}

bool same_instruction(const std::string& key_a, const std::string& key_b) {
  return key_a == key_b || same_terms(terms_of(key_a), terms_of(key_b));
}

std::vector<MinedCandidate> group_instructions(const std::vector<SeenInstruction>& seen) {
  // A history repeats few distinct wordings many times: compare each pair of distinct keys once.
  std::map<std::string, size_t> index;
  std::vector<std::vector<std::string>> terms;
  for (const auto& instruction : seen) {
    if (index.try_emplace(instruction.instruction.key, terms.size()).second)
      terms.push_back(terms_of(instruction.instruction.key));
  }
  std::map<std::pair<size_t, size_t>, bool> same;
  auto agree = [&](size_t a, size_t b) {
    if (a == b) return true;
    const auto pair = std::minmax(a, b);
    auto found = same.find(pair);
    if (found == same.end()) found = same.emplace(pair, same_terms(terms[a], terms[b])).first;
    return found->second;
  };
  std::vector<Group> groups;
  for (const auto& instruction : seen) {
    const size_t key = index.at(instruction.instruction.key);
    // An instruction joins the group that agrees with it most; joining takes the agreement of half the
    // group, so a chain of loose likenesses never merges two rules.
    Group* home = nullptr;
    double best = 0;
    for (auto& group : groups) {
      size_t agreeing = 0;
      for (const auto& [other, count] : group.keys) agreeing += agree(key, other) ? count : 0;
      const double share = static_cast<double>(agreeing) / static_cast<double>(group.members.size());
      if (agreeing > 0 && share >= 0.5 && share > best) {
        best = share;
        home = &group;
      }
    }
    if (!home) home = &groups.emplace_back();
    home->members.push_back(&instruction);
    home->sessions.insert(instruction.session);
    ++home->keys[key];
  }
  std::vector<MinedCandidate> out;
  for (const auto& group : groups) out.push_back(candidate_of(group));
  std::sort(out.begin(), out.end(), [](const MinedCandidate& a, const MinedCandidate& b) {
    if (a.occurrences != b.occurrences) return a.occurrences > b.occurrences;
    return a.rule < b.rule;
  });
  return out;
}

std::vector<MinedCandidate> mine_instructions(const std::vector<MiningSession>& sessions) {
  std::vector<SeenInstruction> seen;
  for (size_t i = 0; i < sessions.size(); ++i) {
    for (auto& instruction : instructions_in(sessions[i].user_turns))
      seen.push_back({std::to_string(i), std::move(instruction)});
  }
  return group_instructions(seen);
}

}  // namespace tavrin::service

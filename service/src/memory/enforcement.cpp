#include "memory/enforcement.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "memory/instruction_clauses.h"
#include "memory/rule_terms.h"

namespace tavrin::service {
namespace {

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> rule_terms(const std::string& rule) {
  // The rule's own reason ("because CI deploys main") says why, not when it applies.
  const auto parsed = standing_instructions(rule);
  return parsed.empty() ? key_terms(rule) : parsed.front().terms;
}

// "use pnpm, not npm", "pnpm instead of npm", "don't use npm, use pnpm": the preferred and the refused.
std::pair<std::string, std::string> contrast_of(const std::string& rule) {
  const auto words = words_of(rule);
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const bool pivot = words[i] == "not" || words[i] == "over" ||
                       (words[i] == "instead" && words[i + 1] == "of") ||
                       (words[i] == "rather" && words[i + 1] == "than");
    if (!pivot || i == 0) continue;
    const size_t refused = words[i] == "instead" || words[i] == "rather" ? i + 2 : i + 1;
    if (refused < words.size()) return {words[i - 1], words[refused]};
  }
  for (size_t i = 0; i + 3 < words.size(); ++i) {
    if ((words[i] == "don't" || words[i] == "never") && words[i + 1] == "use") {
      for (size_t j = i + 3; j + 1 < words.size(); ++j) {
        if (words[j] == "use") return {words[j + 1], words[i + 2]};
      }
    }
  }
  return {};
}

// The package a request asks to install: the word after "install" or "add" that is not a filler.
std::string package_in(const std::string& request) {
  const auto words = words_of(request);
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] != "install" && words[i] != "add") continue;
    size_t j = i + 1;
    while (j < words.size() && (words[j] == "the" || words[j] == "a" || words[j] == "an")) ++j;
    if (j < words.size() && !is_filler_word(words[j]) && topic_of(stem(words[j])).empty()) return words[j];
  }
  return {};
}

}  // namespace

bool rule_applies(const std::string& rule, const std::string& request, const std::string& planned_reply) {
  const auto terms = rule_terms(rule);
  auto text = key_terms(request);
  // From the planned reply only what names a tool or a thing counts: its prose would match anything.
  for (const auto& term : key_terms(planned_reply)) {
    if (is_specific_term(term)) text.push_back(term);
  }
  const std::set<std::string> said(text.begin(), text.end());
  int direct = 0, topical = 0;
  for (const auto& term : terms) {
    if (said.contains(term)) {
      if (is_specific_term(term)) return true;
      ++direct;
      continue;
    }
    // "/v1" in a request is about a rule naming "/v2": the same letters with another number.
    const auto letters = term.substr(0, term.find_first_of("0123456789"));
    if (!letters.empty() && letters.size() < term.size() &&
        std::all_of(term.begin() + static_cast<long>(letters.size()), term.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      for (const auto& other : said) {
        if (other != term && other.starts_with(letters) && other.size() > letters.size() &&
            std::isdigit(static_cast<unsigned char>(other[letters.size()])))
          return true;
      }
    }
    const auto topic = topic_of(term);
    if (topic.empty()) continue;
    for (const auto& other : said) {
      if (topic_of(other) != topic) continue;
      // A tool the rule names is decided by its kind alone ("install" for pnpm); a plain word of the
      // rule only helps, and never through a word the rule itself holds ("main" for "push to main").
      if (is_specific_term(term)) return true;
      if (std::find(terms.begin(), terms.end(), other) == terms.end()) {
        ++topical;
        break;
      }
    }
  }
  // A rule about a tool ("use Tailwind for styling") applies where its one plain word does.
  const auto plain =
      std::count_if(terms.begin(), terms.end(), [](const std::string& t) { return !is_specific_term(t); });
  return direct >= 2 || topical >= 2 || (direct == 1 && (topical > 0 || plain == 1));
}

std::string keeping_to(const std::string& rule, const std::string& request) {
  const auto [preferred, refused] = contrast_of(rule);
  if (!preferred.empty()) {
    std::string out = "I'll use " + preferred + ", not " + refused;
    const auto package = package_in(request);
    if (!package.empty() && topic_of(preferred) == "packages")
      out += ": `" + preferred + " add " + package + "`";
    return out + ".";
  }
  const auto parsed = standing_instructions(rule);
  std::string text = parsed.empty() ? rule : parsed.front().rule;
  while (!text.empty() && (text.back() == '.' || text.back() == '!')) text.pop_back();
  const std::string low = lower(text);
  auto rest = [&](size_t n) { return text.substr(n); };
  if (low.starts_with("never ")) return "I won't " + rest(6) + ".";
  if (low.starts_with("don't ")) return "I won't " + rest(6) + ".";
  if (low.starts_with("stop ")) return "I'll stop " + rest(5) + ".";
  if (low.starts_with("avoid ")) return "I'll avoid " + rest(6) + ".";
  if (low.starts_with("no ")) return "I'll leave out " + rest(3) + ".";
  if (low.starts_with("always ")) return "I'll " + rest(7) + ".";
  if (low.starts_with("use ") || low.starts_with("prefer ") || low.starts_with("keep "))
    return "I'll " + lower(text.substr(0, 1)) + rest(1) + ".";
  return "I'll keep to it.";
}

std::string enforcement_note(const std::vector<std::string>& rules, const std::string& request,
                             const std::string& planned_reply) {
  std::string note;
  for (const auto& rule : rules) {
    if (!rule_applies(rule, request, planned_reply)) continue;
    note += "Keeping to your standing rule: \xE2\x80\x9C" + rule + "\xE2\x80\x9D " +
            keeping_to(rule, request) + "\n\n";
  }
  return note;
}

}  // namespace tavrin::service

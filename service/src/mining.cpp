/*
 * Finds sentences that give a standing instruction and counts the sessions in which each was said.
 * mine_instructions passes each session to instructions_in, which splits the turns into sentences
 * and keeps those for which instruction_key gives a key. That key is the identity of an
 * instruction throughout: it removes duplicates within a session, joins sessions and forms the
 * candidate's id. The rule and the quote are for display and come from the first wording met.
 * message_touches_rule stands apart and compares words, not keys.
 */
#include "mining.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>
#include <string_view>

#include "secrets.h"

namespace tavrin::service {
namespace {

// Counted in bytes, as clip compares it with the string's size.
constexpr size_t kQuoteLimit = 200;
constexpr size_t kMinimumKeyLength = 10;  // "never xyz" is too thin to be a rule

std::string collapse_spaces(std::string_view text) {
  std::string out;
  bool blank = false;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      // The blank is held back until another character follows, so trailing white space is never
      // written, and leading white space sets nothing while the output is empty.
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// Typographic apostrophes count as plain ones, so "don’t" and "don't" are one instruction.
std::string plain_apostrophes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 3) == "\xE2\x80\x99") {
      out.push_back('\'');
      // Together with the loop's own step this passes the three bytes of the typographic
      // apostrophe.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool is_edge_punctuation(char c) {
  return c == '.' || c == '!' || c == '?' || c == ',' || c == ';' || c == ':' || c == '"' || c == '\'' ||
         c == '*' || c == '-' || c == '`' || c == '>';
}

std::string trim_punctuation(std::string text) {
  size_t start = 0;
  while (start < text.size() && (is_edge_punctuation(text[start]) || text[start] == ' ')) ++start;
  size_t end = text.size();
  while (end > start && (is_edge_punctuation(text[end - 1]) || text[end - 1] == ' ')) --end;
  return text.substr(start, end - start);
}

std::string lower_ascii(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Removes a leading "please " (any case) and a trailing ", please" / " please".
std::string without_please(std::string text) {
  // Lower-casing works byte by byte and keeps the length, so positions found in the lowered copy
  // hold in the original.
  const std::string lowered = lower_ascii(text);
  if (lowered.starts_with("please ")) text = text.substr(7);
  for (const std::string_view tail : {", please", " please"}) {
    if (lower_ascii(text).ends_with(tail)) {
      text = trim_punctuation(text.substr(0, text.size() - tail.size()));
      break;
    }
  }
  return text;
}

// Sentences end at line breaks and at ". ", "! ", "? " or "; " (a dot inside "index.ts" does not end one).
std::vector<std::string> sentences_of(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  auto flush = [&] {
    auto sentence = collapse_spaces(current);
    // Blank pieces are dropped, so "\r\n" ends one sentence without adding an empty one.
    if (!sentence.empty()) out.push_back(std::move(sentence));
    current.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      flush();
      continue;
    }
    current.push_back(c);
    const bool ends = c == '.' || c == '!' || c == '?' || c == ';';
    if (ends && (i + 1 == text.size() || std::isspace(static_cast<unsigned char>(text[i + 1])))) flush();
  }
  // Text without a closing mark still gives its last sentence.
  flush();
  return out;
}

std::string slug(const std::string& key, size_t limit) {
  std::string out;
  for (const char c : key) {
    // The limit is tested before each character, so the slug is at most that long. Other
    // characters collapse into one dash: "don't commit to main" gives "don-t-commit-to-main".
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

std::string as_rule(const std::string& sentence) {
  // The first trim uncovers a "please" behind a quote mark or list dash, and the second removes
  // what stood after it. "Please never commit to main!" becomes "Never commit to main."
  std::string rule = trim_punctuation(without_please(trim_punctuation(sentence)));
  if (!rule.empty()) rule[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(rule[0])));
  return rule + ".";
}

std::string clip(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  // If the cut falls inside a character, it moves back to that character's lead byte: with a limit
  // of 200 and a three-byte character at bytes 199 to 201, 199 bytes stay. The ellipsis comes on
  // top of the limit.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "…";
}

// Words under four letters need no entry, as significant_words drops them by length. "dont" has no
// apostrophe because the words are compared without theirs.
constexpr std::array<std::string_view, 38> kFillers = {
    "always", "never", "dont", "please", "stop",  "that", "this", "with", "from",   "your",
    "before", "after", "when", "what",   "have",  "make", "sure", "into", "about",  "them",
    "they",   "their", "then", "than",   "there", "just", "like", "only", "should", "would",
    "could",  "every", "each", "some",   "more",  "also", "will", "want"};

std::set<std::string> significant_words(const std::string& text) {
  std::set<std::string> words;
  std::string word;
  auto is_filler = [](const std::string& w) {
    return std::find(kFillers.begin(), kFillers.end(), w) != kFillers.end();
  };
  auto flush = [&] {
    // Fillers are tested before the cut, or "always" would become "alway" and pass; the test after
    // it catches "makes" as "make".
    if (!is_filler(word) && word.size() > 4 && word.back() == 's') word.pop_back();  // "tests" meets "test"
    if (word.size() >= 4 && !is_filler(word)) words.insert(word);
    word.clear();
  };
  for (const char c : plain_apostrophes(text)) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    } else if (c != '\'') {
      flush();
    }
  }
  flush();
  return words;
}

}  // namespace

std::string instruction_key(const std::string& sentence) {
  // Apostrophes are made plain and spaces collapsed first, because the prefix tests and the word
  // count below rely on plain apostrophes and single blanks.
  std::string key = lower_ascii(trim_punctuation(collapse_spaces(plain_apostrophes(sentence))));
  key = trim_punctuation(without_please(key));
  for (const auto& [spelling, canonical] : std::array<std::pair<std::string_view, std::string_view>, 2>{
           {{"do not ", "don't "}, {"dont ", "don't "}}}) {
    // Joins the spellings of one opening: "Please do not push to main!" ends as "don't push to
    // main".
    if (key.starts_with(spelling)) key = std::string(canonical) + key.substr(spelling.size());
  }
  // The blank after each opening keeps longer words out, such as "nevertheless" or "stopping".
  static constexpr std::array<std::string_view, 4> kOpenings = {"always ", "never ", "don't ", "stop "};
  const bool instructs = std::any_of(kOpenings.begin(), kOpenings.end(),
                                     [&](std::string_view opening) { return key.starts_with(opening); });
  // "never mind" or "stop it" are not rules: an instruction needs two words after its opening.
  const auto words = std::count(key.begin(), key.end(), ' ') + 1;
  // The length test also rejects three very short words: "never a b" has nine characters.
  if (!instructs || words < 3 || key.size() < kMinimumKeyLength) return {};
  return key;
}

std::vector<Instruction> instructions_in(const std::vector<std::string>& user_turns) {
  std::vector<Instruction> out;
  std::set<std::string> keys;
  for (const auto& turn : user_turns) {
    for (const auto& sentence : sentences_of(plain_apostrophes(turn))) {
      std::string key = instruction_key(sentence);
      // The set takes a copy of the key, which is why the key can be moved into the result
      // afterwards.
      if (key.empty() || !keys.insert(key).second) continue;
      out.push_back({std::move(key), as_rule(sentence), clip(sentence, kQuoteLimit)});
    }
  }
  return out;
}

MinedCandidate candidate_for(const Instruction& instruction, int occurrences) {
  MinedCandidate candidate;
  // The slug is cut at 40 characters, so long keys may share it; the piece of the hash, taken over
  // the whole key, tells them apart. Both depend on the key alone, which keeps the id stable
  // between runs.
  candidate.id = "mined/" + slug(instruction.key, 40) + "-" + sha256_hex(instruction.key).substr(0, 8);
  candidate.key = instruction.key;
  candidate.rule = instruction.rule;
  candidate.quote = instruction.quote;
  candidate.occurrences = occurrences;
  candidate.reason = occurrences == 1
                         ? "said this in one session"
                         : "repeated this in " + std::to_string(occurrences) + " separate sessions";
  return candidate;
}

std::vector<MinedCandidate> mine_instructions(const std::vector<MiningSession>& sessions) {
  std::map<std::string, std::pair<Instruction, int>> by_key;
  for (const auto& session : sessions) {
    for (auto& instruction : instructions_in(session.user_turns)) {
      // An existing entry is left untouched, so the wording and quote of the first session stay
      // while the count grows.
      auto it = by_key.try_emplace(instruction.key, instruction, 0).first;
      // instructions_in gives a key at most once per session, so this counts sessions: said twice
      // in one and once in another makes 2.
      ++it->second.second;
    }
  }
  std::vector<MinedCandidate> out;
  for (const auto& [key, seen] : by_key) out.push_back(candidate_for(seen.first, seen.second));
  std::sort(out.begin(), out.end(), [](const MinedCandidate& a, const MinedCandidate& b) {
    if (a.occurrences != b.occurrences) return a.occurrences > b.occurrences;
    return a.rule < b.rule;
  });
  return out;
}

bool message_touches_rule(const std::string& message, const std::string& rule) {
  // "Run the tests" touches "Never skip a test." through "test". If either text has no significant
  // word, the answer is false.
  const auto rule_words = significant_words(rule);
  for (const auto& word : significant_words(message)) {
    if (rule_words.contains(word)) return true;
  }
  return false;
}

}  // namespace tavrin::service

/*
 * Turns free text into a small sorted set of normalised terms, so that different wordings can be
 * compared term by term. words_of cuts the text into lower-case words, key_terms drops the
 * fillers, splits hyphenated words and passes the rest through stem, and is_specific_term and
 * topic_of judge a finished term. Matching against the constant tables is exact, so an entry has
 * to be spelled as the term looks at the step that reads it: "databas" in a topic, not
 * "databases". No state is kept between calls.
 */
#include "memory/rule_terms.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <utility>

namespace tavrin::service {
namespace {

bool word_char(char c) {
  // The cast matters: isalnum is undefined for a negative char, which a byte of a non-ASCII letter
  // can be.
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}
bool inner_char(char c) {
  return c == '\'' || c == '.' || c == '-' || c == '/' || c == '_' || c == '+';
}

template <size_t N>
bool listed(const std::string_view (&list)[N], std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// Negations and openings are listed too, so "always use tabs" and "never use tabs" both reduce to
// "tab". Cut forms such as "mak", "giv" and "everyth" are here because key_terms looks a word up
// again after stemming: "making" is caught as "mak".
constexpr std::string_view kFillers[] = {
    "a",          "an",       "the",    "i",        "me",       "my",       "we",    "us",       "our",
    "you",        "your",     "it",     "its",      "this",     "that",     "these", "those",    "they",
    "them",       "their",    "he",     "she",      "to",       "in",       "on",    "at",       "of",
    "for",        "with",     "by",     "from",     "into",     "about",    "as",    "and",      "or",
    "but",        "so",       "if",     "be",       "is",       "are",      "was",   "were",     "been",
    "am",         "do",       "does",   "did",      "done",     "have",     "has",   "had",      "will",
    "would",      "should",   "must",   "can",      "could",    "shall",    "may",   "might",    "always",
    "never",      "don't",    "dont",   "doesn't",  "not",      "no",       "stop",  "please",   "pls",
    "prefer",     "like",     "rather", "instead",  "than",     "over",     "just",  "really",   "ever",
    "all",        "every",    "each",   "directly", "straight", "actually", "also",  "again",    "anymore",
    "whatsoever", "use",      "using",  "make",     "get",      "keep",     "let",   "want",     "need",
    "try",        "stick",    "before", "after",    "without",  "unless",   "when",  "whenever", "time",
    "now",        "on",       "from",   "forward",  "future",   "going",    "okay",  "ok",       "thanks",
    "thank",      "there",    "here",   "then",     "avoid",    "only",     "one",   "thing",    "things",
    "way",        "stuff",    "some",   "put",      "giv",      "give",     "mak",   "everyth",  "everything",
    "anyth",      "anything", "what",   "whatever", "first",    "new"};

// Words of one meaning in an instruction, by their stems.
constexpr std::pair<std::string_view, std::string_view> kSynonyms[] = {
    {"uk", "british"},      {"summaris", "summari"},    {"summariz", "summari"}, {"recap", "summari"},
    {"hand", "manual"},     {"brit", "british"},        {"colour", "spell"},     {"spelt", "spell"},
    {"emoticon", "emoji"},  {"brief", "short"},         {"concis", "short"},     {"terse", "short"},
    {"succinct", "short"},  {"repli", "answer"},        {"respons", "answer"},   {"reply", "answer"},
    {"spec", "test"},       {"indentation", "indent"},  {"db", "databas"},       {"repository", "repo"},
    {"js", "javascript"},   {"ts", "typescript"},       {"pull", "pr"},          {"request", "pr"},
    {"delet", "remov"},     {"drop", "remov"},          {"explan", "explain"},   {"docstr", "comment"},
    {"apologis", "apolog"}, {"apologiz", "apolog"},     {"sorri", "apolog"},     {"dependenci", "depend"},
    {"apologi", "apolog"},  {"explanation", "explain"},
};

// stem returns these bases as they stand, without suffix or synonym steps, so each must already be
// a final stem: "writ" is what "write" and "writing" become.
constexpr std::pair<std::string_view, std::string_view> kIrregular[] = {
    {"written", "writ"}, {"wrote", "writ"}, {"ran", "run"},        {"running", "run"},
    {"made", "mak"},     {"gave", "giv"},   {"children", "child"}, {"went", "go"},
    {"said", "say"},     {"bought", "buy"}, {"deps", "depend"},    {"yes", "yes"},
};

// An entry here has two effects: stem leaves the word whole, and is_specific_term accepts it on
// its own.
constexpr std::string_view kTools[] = {
    "npm",     "pnpm",   "yarn",   "bun",     "npx",        "pip",  "poetry",    "cargo",      "vitest",
    "jest",    "mocha",  "pytest", "eslint",  "prettier",   "ruff", "tsc",       "typescript", "javascript",
    "python",  "rust",   "golang", "docker",  "kubernetes", "k8s",  "terraform", "postgres",   "postgresql",
    "mysql",   "sqlite", "redis",  "mongodb", "react",      "vue",  "svelte",    "angular",    "tailwind",
    "webpack", "vite",   "git",    "github",  "gitlab",     "ci",   "cd",        "api",        "graphql",
    "json",    "yaml",   "css",    "html",    "sql",        "orm",  "prisma",    "emoji"};

struct Topic {
  std::string_view name;
  std::array<std::string_view, 12> members;
};

// Members are compared with the output of stem, hence "copi" for "copy" and "queri" for "queries".
// Unused places hold empty strings, which topic_of must not match.
constexpr std::array<Topic, 6> kTopics = {{
    {"packages",
     {"npm", "pnpm", "yarn", "bun", "npx", "install", "packag", "depend", "lockfil", "pip", "poetry", ""}},
    {"tests", {"test", "vitest", "jest", "mocha", "pytest", "coverag", "tdd", "", "", "", "", ""}},
    {"branches", {"push", "main", "master", "trunk", "branch", "pr", "rebas", "squash", "", "", "", ""}},
    {"writing",
     {"spell", "british", "american", "english", "essay", "paragraph", "copi", "word", "text", "articl",
      "blog", "email"}},
    {"formatting",
     {"tab", "indent", "spac", "semicolon", "quot", "prettier", "format", "lint", "eslint", "", "", ""}},
    {"databases",
     {"databas", "postgres", "postgresql", "mysql", "sqlite", "migration", "schema", "sql", "tabl", "queri",
      "orm", "prisma"}},
}};

bool vowel(char c) {
  return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
}

// The order matters: the plural goes first, then "ing" or "ed", then "ly", and last the final "e"
// or "y", so that each step sees the ending the one before left. The length limits keep short
// words from being cut to nothing useful.
std::string suffix_stripped(std::string w) {
  if (w.size() > 2 && w.ends_with("'s")) w.resize(w.size() - 2);
  if (w.size() > 4 && w.ends_with("ies")) {
    // "queries" becomes "query" here and "queri" at the last step, where the singular ends up too.
    w.replace(w.size() - 3, 3, "y");
  } else if (w.ends_with("sses")) {
    w.resize(w.size() - 2);
  } else if (w.size() > 4 && w.ends_with("es") &&
             (w.ends_with("shes") || w.ends_with("ches") || w.ends_with("xes") || w.ends_with("zes"))) {
    w.resize(w.size() - 2);
  } else if (w.size() > 3 && w.back() == 's' && !w.ends_with("ss") && !w.ends_with("us") &&
             !w.ends_with("sis") && !w.ends_with("xis")) {
    // The exceptions keep words whose "s" is no plural, such as "class", "status" and "analysis".
    w.pop_back();
  }
  // Remembers that an ending was cut, since a doubled consonant is undone only then.
  bool stripped = false;
  if (w.size() > 5 && w.ends_with("ing")) {
    w.resize(w.size() - 3);
    stripped = true;
  } else if (w.size() > 4 && w.ends_with("ed") && !w.ends_with("eed")) {
    w.resize(w.size() - 2);
    stripped = true;
  }
  // "manually" becomes "manual"; the length limit keeps "reply" whole, so that it can reach its
  // synonym as "repli".
  if (w.size() > 5 && w.ends_with("ly")) w.resize(w.size() - 2);
  // "committ" is "commit", "runn" is "run"; "install" and "pass" keep their pair.
  const size_t n = w.size();
  if (stripped && n > 3 && w[n - 1] == w[n - 2] && !vowel(w[n - 1]) && w[n - 1] != 'l' && w[n - 1] != 's')
    w.pop_back();
  // "cache" loses its "e" to meet "caching", which is already "cach".
  if (w.size() > 3 && w.back() == 'e') w.pop_back();
  // "apply" becomes "appli", which is also what "applied" leaves once "ed" is gone. A vowel before
  // the "y" keeps it, as in "deploy".
  if (w.size() > 3 && w.back() == 'y' && !vowel(w[w.size() - 2])) w.back() = 'i';
  return w;
}

}  // namespace

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i <= text.size(); ++i) {
    // One blank past the end closes the last word, so no separate step is needed after the loop.
    const char c = i < text.size() ? text[i] : ' ';
    if (word_char(c)) {
      word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    } else if (!word.empty() && inner_char(c) && i + 1 < text.size() && word_char(text[i + 1])) {
      // An inner mark stays only between two word characters: "index.ts." gives "index.ts", and
      // "a--b" gives "a" and "b".
      word.push_back(c);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is emptied before the next word.
      word.clear();
    }
  }
  return words;
}

std::string stem(std::string_view word) {
  std::string w(word);
  for (const auto& [form, base] : kIrregular) {
    if (w == form) return std::string(base);
  }
  // Suffix rules would damage these names: "redis" would become "redi" and "postgres" "postgr".
  if (listed(kTools, w)) return w;
  // A token with inner punctuation is a name or path, not an inflected word; "utils.ts" would
  // otherwise lose its last letter.
  if (w.find_first_of("./_+") == std::string::npos && w.size() > 3) w = suffix_stripped(std::move(w));
  // Looked up after stemming and just once, so "dependencies" goes through "dependenci" to
  // "depend", and a result is not looked up again.
  for (const auto& [form, same] : kSynonyms) {
    if (w == form) return std::string(same);
  }
  return w;
}

bool is_filler_word(std::string_view word) {
  return listed(kFillers, word);
}

std::vector<std::string> key_terms(std::string_view text) {
  std::set<std::string> terms;
  for (const auto& whole : words_of(text)) {
    // Fillers are tested before stemming because some stems are not listed: "these" would become
    // "thes". Contractions and possessives are skipped whole.
    if (is_filler_word(whole) || whole.find('\'') != std::string::npos) continue;
    // "force-push" is "force" and "push"; "index.ts" and "ci/cd" stay whole.
    std::vector<std::string> parts;
    if (whole.find('-') != std::string::npos && whole.find_first_of("./_+") == std::string::npos) {
      // For "force-push" the first round takes "force" up to the dash at 5 and the second takes
      // the rest, where dash becomes npos and ends the loop. No part is empty, since words_of
      // keeps a dash only between word characters.
      for (size_t start = 0, dash = 0; dash != std::string::npos; start = dash + 1) {
        dash = whole.find('-', start);
        parts.push_back(whole.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
      }
    } else {
      parts.push_back(whole);
    }
    for (const auto& word : parts) {
      auto term = stem(word);
      // Both forms are tested, because a part of a hyphenated word has not been checked yet and a
      // stem may be a filler when its word is not. In "on-call" only "call" is left.
      if (!term.empty() && !is_filler_word(word) && !is_filler_word(term)) terms.insert(std::move(term));
    }
  }
  return {terms.begin(), terms.end()};
}

bool is_specific_term(std::string_view term) {
  if (listed(kTools, term)) return true;
  const bool digit = std::any_of(term.begin(), term.end(),
                                 [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  // A bare number counts as specific too. A hyphen does not, as key_terms has already split on it
  // where no other inner mark was present.
  return digit || term.find_first_of("./_+") != std::string_view::npos;
}

std::string_view topic_of(std::string_view term) {
  for (const auto& topic : kTopics) {
    // Without the empty test, an empty term would match the padding of a topic and be given its
    // name.
    if (!term.empty() && std::find(topic.members.begin(), topic.members.end(), term) != topic.members.end())
      return topic.name;
  }
  return {};
}

}  // namespace tavrin::service

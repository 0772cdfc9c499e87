/*
 * Finds the standing rules in one sentence of a user's message. The sentence is cut into clauses,
 * each clause loses its reason and its opening and closing filler, and rule_of decides by a series
 * of wording patterns whether what is left is a lasting rule or a request of the moment. Signs of
 * permanence such as "from now on" are noted while the filler comes off, because they loosen the
 * later tests. The pieces are views into the caller's sentence until a result is built, so cutting
 * depends on offsets staying equal between the text and its lower-cased twin.
 */
#include "memory/instruction_clauses.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <tuple>

#include "memory/rule_terms.h"
#include "memory/rule_text.h"

namespace tavrin::service {
namespace {

using Words = std::initializer_list<std::string_view>;

// The limit for a stored rule, its closing full stop included, and for its reason.
constexpr size_t kRuleChars = 160;
constexpr size_t kQuoteChars = 200;

// Works byte by byte and never changes the length, so an offset found in the result can be used to
// cut the original.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

template <typename List>
bool one_of(std::string_view word, const List& words) {
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}
// A template cannot deduce its list type from a braced list, so calls such as one_of(word, {"it",
// "when"}) need this overload.
bool one_of(std::string_view word, Words words) {
  return one_of<Words>(word, words);
}

// Removes blanks and the characters in `also` from both ends. The result is a view into the same
// buffer, so the caller has to keep that buffer alive.
std::string_view trim(std::string_view text, std::string_view also = "") {
  auto edge = [&](char c) {
    return std::isspace(static_cast<unsigned char>(c)) || also.find(c) != std::string_view::npos;
  };
  while (!text.empty() && edge(text.front())) text.remove_prefix(1);
  while (!text.empty() && edge(text.back())) text.remove_suffix(1);
  return text;
}

// The full stop and the apostrophe are not in this set, so "next.js" and "don't" are each read as
// one word.
constexpr const char* kWordEnd = " ,:;!?()\"";
constexpr std::string_view kEdgePunctuation = ".,;:!-*\"'()[]~_";

// The text a clause is read from, with its lower-cased twin: both have the same length, so a prefix found
// in one is cut from the other.
struct Clause {
  // Declared before low because the constructor makes low from this trimmed view; members are
  // initialised in the order of declaration.
  std::string_view text;
  std::string low;

  explicit Clause(std::string_view t) : text(trim(t, ",:;-")), low(lower(text)) {}
  bool starts(std::string_view prefix) const { return low.starts_with(prefix); }
  // Drops the first prefix of the list it starts with; answers whether it did.
  template <typename List>
  bool drop(const List& prefixes) {
    // The first prefix that fits is taken. The character after it must not be a letter or digit,
    // so "so" is not cut from "some", while "i" does come off "i'd" and leaves "'d".
    for (const std::string_view prefix : prefixes) {
      if (starts(prefix) &&
          (low.size() == prefix.size() || !std::isalnum(static_cast<unsigned char>(low[prefix.size()])))) {
        *this = Clause(text.substr(prefix.size()));
        return true;
      }
    }
    return false;
  }
  bool drop(Words prefixes) { return drop<Words>(prefixes); }
  // The view points into low, so it is good only while this clause lives and is not cut further by
  // drop.
  std::string_view first_word() const {
    const auto end = low.find_first_of(kWordEnd);
    return std::string_view(low).substr(0, end);
  }
  // Whether the clause holds a phrase given with a blank on each side; punctuation counts as a blank.
  bool has(std::string_view phrase) const {
    // The added blanks let a phrase match at either end: " not " is found in "tabs, not spaces"
    // once the comma has become a blank.
    std::string spaced = " " + low + " ";
    for (auto& c : spaced) {
      if (c == ',' || c == '.' || c == ';' || c == ':' || c == '!' || c == '?' || c == '(' || c == ')')
        c = ' ';
    }
    return spaced.find(phrase) != std::string::npos;
  }
  std::string_view second_word() const {
    const auto space = low.find(' ');
    if (space == std::string::npos) return {};
    const std::string_view rest = std::string_view(low).substr(space + 1);
    return rest.substr(0, rest.find_first_of(kWordEnd));
  }
};

// Filler that may open a clause without changing what it asks. It is taken off repeatedly, so "ok
// so please always use tabs" comes down to "always use tabs".
constexpr std::string_view kDiscourse[] = {"ok so",
                                           "okay so",
                                           "ok",
                                           "okay",
                                           "so",
                                           "also",
                                           "and",
                                           "oh and",
                                           "oh",
                                           "btw",
                                           "by the way",
                                           "fyi",
                                           "again",
                                           "reminder:",
                                           "reminder",
                                           "note:",
                                           "note",
                                           "hey",
                                           "just",
                                           "pls",
                                           "please",
                                           "as always",
                                           "as i said",
                                           "like i said",
                                           "as i've said",
                                           "as i keep saying",
                                           "i've told you",
                                           "i told you",
                                           "for the record",
                                           "once again",
                                           "one more time",
                                           "for future reference",
                                           "seriously",
                                           "but",
                                           "remember:",
                                           "and remember",
                                           "important:",
                                           "general rule:",
                                           "rule:",
                                           "pro tip:",
                                           "heads up:",
                                           "guys",
                                           "folks"};
// Openings that are dropped as well, but that also mark the clause as standing.
constexpr std::string_view kStanding[] = {
    "from now on",    "going forward",     "moving forward", "in the future", "in future",
    "for the future", "from here on out",  "from here on",   "henceforth",    "for all future work",
    "as a rule",      "as a general rule", "in general",     "generally"};
// Polite openings that fit a single request as well as a rule, so by themselves they do not make a
// clause a rule.
constexpr std::string_view kSoft[] = {
    "remember to",   "make sure to",    "make sure that you",  "make sure you",    "be sure to",
    "you should",    "you must",        "you need to",         "you have to",      "i want you to",
    "i need you to", "i'd like you to", "i would like you to", "can you",          "could you",
    "would you",     "will you",        "can you please",      "could you please", "would you please"};
// Words that turn "always" or "never" into a remark, not an instruction: "always happy to help",
// "never mind", "never seen that".
constexpr std::string_view kAlwaysNot[] = {
    "happy",      "glad",  "fun",   "nice",  "good",   "great",     "welcome", "a",           "an",
    "the",        "been",  "so",    "too",   "very",   "something", "there",   "here",        "same",
    "true",       "right", "wrong", "worth", "better", "best",      "ready",   "busy",        "free",
    "available",  "mind",  "again", "seems", "the",    "it",        "that",    "this",        "you",
    "i",          "we",    "they",  "was",   "is",     "works",     "heard",   "knew",        "thought",
    "had",        "seen",  "done",  "gone",  "known",  "got",       "gotten",  "made",        "said",
    "understood", "felt",  "found", "left",  "lost",   "taken",     "given",   "broken",      "fails",
    "on",         "off",   "one",   "late",  "hard",   "easy",      "fine",    "interesting", "amazing",
    "helpful",    "forget"};
// Words that follow "don't" in reassurance or talk, as in "don't worry". The bare imperative tests
// refuse them too.
constexpr std::string_view kReactionVerbs[] = {
    "worry", "bother", "mind", "care", "know", "think", "understand", "get", "see", "recall", "feel", "sweat",
    "panic", "stress", "need", "have", "want", "believe", "agree", "like", "love", "hate", "mean", "expect",
    "suppose", "blame", "remember", "wanna", "gotta", "really", "even", "quite", "sweat", "rush", "fret",
    // Not verbs at all, but they open replies: "Not sure.", "Maybe not."
    "not", "maybe", "probably", "definitely", "sure", "yes", "yeah", "nope", "ok", "okay", "thanks", "sorry",
    "hmm", "well", "also"};
// Words after "no" that make it an answer or a courtesy: "no worries", "no idea".
constexpr std::string_view kNoNot[] = {
    "worries", "worry",  "problem", "problems", "prob",     "probs",   "thanks",     "thank",
    "idea",    "way",    "need",    "rush",     "clue",     "one",     "luck",       "biggie",
    "wonder",  "doubt",  "kidding", "offense",  "sweat",    "matter",  "it",         "that",
    "this",    "i",      "you",     "not",      "sorry",    "the",     "a",          "way",
    "longer",  "big",    "deal",    "hurry",    "change",   "changes", "difference", "response",
    "reply",   "answer", "results", "luck",     "pressure", "stress",  "go",         "dice"};
// Words that point at one particular thing or open a subordinate clause. After "avoid", "prefer"
// or "use" they suggest the task at hand and not a general rule.
constexpr std::string_view kDeterminers[] = {
    "the", "this",   "that",  "these", "those", "my",       "your", "a",      "an",  "it",   "them",
    "his", "her",    "its",   "same",  "what",  "whatever", "some", "one",    "how", "when", "if",
    "to",  "seeing", "where", "which", "who",   "why",      "both", "either", "not"};
constexpr std::string_view kDemonstratives[] = {"this", "that", "these", "those", "it", "them"};
// Words after "keep" that belong to phrases such as "keep going" or "keep it up".
constexpr std::string_view kKeepNot[] = {"it",      "going",   "up", "trying", "this", "that", "these",
                                         "those",   "the",     "in", "on",     "at",   "me",   "calm",
                                         "working", "looking", "a",  "an",     "track"};
// Verbs of a general instruction given without "always": "Write commit messages in the imperative".
constexpr std::string_view kGeneralVerbs[] = {
    "write", "add",     "format",  "name",   "put",      "wrap",     "prefix",  "end",   "start",    "return",
    "log",   "handle",  "mark",    "sort",   "validate", "document", "comment", "type",  "annotate", "split",
    "group", "order",   "spell",   "indent", "quote",    "escape",   "pin",     "check", "give",     "answer",
    "reply", "respond", "explain", "show",   "cite",     "store",    "save",    "keep",  "test",     "commit",
    "push",  "deploy",  "run",     "call",   "import",   "export",   "declare", "prefer"};
// Verbs of how the agent talks: "respond in Spanish" is about every reply, not one.
constexpr std::string_view kSpeakingVerbs[] = {"respond", "reply", "answer", "write",
                                               "speak",   "talk",  "explain"};
// A subject holding one of these words refers to somebody or something already under discussion,
// so "it should work" is not read as a rule about things in general.
constexpr std::string_view kSubjectsNot[] = {
    "this",  "that",  "it",    "the",   "i",   "you",     "we",        "he",      "she",        "they",
    "there", "which", "what",  "who",   "why", "how",     "where",     "when",    "my",         "your",
    "his",   "her",   "these", "those", "one", "someone", "something", "nothing", "everything", "if"};
// Phrases that tie a clause to the present task. The blank on each side is what Clause::has
// expects, and it keeps " here " from matching inside "there".
constexpr std::string_view kOneOff[] = {
    " this time ",    " for now ",     " right now ", " yet ",          " today ",       " tonight ",
    " tomorrow ",     " this one ",    " that one ",  " above ",        " below ",       " here ",
    " just this ",    " else ",        " the last ",  " the previous ", " this file ",   " this function ",
    " this pr ",      " this change ", " this bug ",  " this test ",    " this line ",   " this part ",
    " this section ", " this page ",   " these ",     " this method ",  " this class ",  " this component ",
    " in this case ", " yesterday ",   " earlier ",   " last time ",    " that change ", " those changes ",
    " for this "};
// Verbs that describe a way of working when said of oneself, as in "we squash commits". Other
// verbs after "I" or "we" give no rule.
constexpr std::string_view kHabitVerbs[] = {
    "use",     "write",  "deploy", "run",   "name",      "format",   "indent",   "squash", "rebase",
    "merge",   "commit", "push",   "keep",  "put",       "store",    "host",     "build",  "test",
    "lint",    "follow", "stick",  "ship",  "release",   "document", "tag",      "target", "code",
    "develop", "prefix", "wrap",   "spell", "structure", "organize", "organise", "avoid",  "review",
    "log",     "pin",    "vendor", "type",  "annotate",  "handle",   "version",  "default"};
constexpr std::string_view kTrailing[] = {"please",
                                          "thanks",
                                          "thank you",
                                          "from now on",
                                          "going forward",
                                          "in the future",
                                          "in future",
                                          "again",
                                          "anymore",
                                          "ok",
                                          "okay",
                                          "for me",
                                          "ever again",
                                          "pls",
                                          "thx",
                                          "ty",
                                          "as always",
                                          "always",
                                          "for future reference",
                                          "moving forward",
                                          "from here on",
                                          "from here on out",
                                          "ok?",
                                          "alright",
                                          "got it",
                                          "mate",
                                          "haha",
                                          "lol"};
// Verbs that say little by themselves; names_something asks for a key term after them.
constexpr std::string_view kLightVerbs[] = {
    "do",     "doing",   "say",      "saying",  "go",     "going",   "touch", "touching", "try",
    "trying", "change",  "changing", "make",    "making", "use",     "using", "add",      "adding",
    "write",  "writing", "put",      "putting", "run",    "running", "be",    "get",      "that"};

// The instruction's text without a trailing "please", "from now on" and the like.
std::string_view without_trailing(std::string_view text) {
  // Goes round again after each cut, since endings can be stacked. "use pnpm from now on, please."
  // loses the full stop, then "please", then the comma, then "from now on", which leaves "use
  // pnpm".
  for (bool again = true; again;) {
    again = false;
    text = trim(text, kEdgePunctuation);
    const std::string low = lower(text);
    for (const auto tail : kTrailing) {
      // The text must be longer than the ending, so a clause is never cut to nothing and the
      // character before the ending exists. That character may not be a letter or digit, which
      // keeps "ty" from being cut off "party".
      if (low.size() > tail.size() && low.ends_with(tail) &&
          !std::isalnum(static_cast<unsigned char>(low[low.size() - tail.size() - 1]))) {
        text.remove_suffix(tail.size());
        again = true;
        break;
      }
    }
  }
  return text;
}

// Splits off the user's reason: "never push to main because CI deploys it".
std::pair<std::string_view, std::string_view> split_reason(std::string_view text) {
  const std::string low = lower(text);
  size_t best = std::string::npos, skip = 0;
  bool cause = false;
  // A dash or a semicolon ends the instruction; what follows is a reason only when it says why.
  for (const auto& [connector, keep, why] : std::initializer_list<std::tuple<std::string_view, size_t, bool>>{
           {" because ", 9, true}, {" since ", 7, true},      {" cause ", 7, true},     {" cuz ", 5, true},
           {" bc ", 4, true},      {" as it ", 4, true},      {" as we ", 4, true},     {" as our ", 4, true},
           {" as the ", 4, true},  {" so that ", 9, true},    {" (because ", 10, true}, {", it ", 2, true},
           {", it's ", 2, true},   {", they ", 2, true},      {", that's ", 2, true},   {", which ", 8, true},
           {", we're ", 2, true},  {", otherwise ", 2, true}, {", the ", 2, true},      {" — ", 3, false},
           {" -- ", 4, false},     {" - ", 3, false},         {" – ", 3, false},        {"; ", 2, false}}) {
    const auto at = low.find(connector);
    // The earliest connector in the text wins, wherever it stands in the list. One at offset 0 is
    // passed over, as no instruction would be left before it.
    if (at != std::string::npos && at < best && at > 0) {
      best = at;
      skip = keep;
      cause = why;
    }
  }
  if (best == std::string::npos) return {text, {}};
  return {text.substr(0, best),
          cause ? trim(text.substr(best + skip), kEdgePunctuation) : std::string_view()};
}

// Guesses from the spelling whether a word is a plain verb form: endings in "ed" and "ing" are
// refused, and so is a third person "s" as in "deploys". "pass" and "focus" get through because
// "ss" and "us" are exempt. The refused list adds the words that do not fit the calling pattern.
template <typename List>
bool base_verb(std::string_view word, const List& refused) {
  if (word.empty() || one_of(word, refused)) return false;
  if (word.ends_with("ed") && !one_of(word, {"need", "embed", "feed", "seed", "speed", "proceed", "exceed"}))
    return false;
  if (word.ends_with("ing")) return false;
  const bool third_person = word.size() > 3 && word.back() == 's' && !word.ends_with("ss") &&
                            !word.ends_with("us") && !word.ends_with("is");
  return !third_person && std::isalpha(static_cast<unsigned char>(word.front()));
}

// A body like "do that" or "touch it again" names nothing the agent could keep to.
bool names_something(const Clause& body) {
  const auto terms = key_terms(body.text);
  if (terms.empty()) return false;
  // A light verb does not count by itself, so a key term is also looked for in what follows the
  // first blank.
  if (one_of(body.first_word(), kLightVerbs)) {
    const auto rest = body.low.find(' ');
    return rest != std::string::npos && !key_terms(std::string_view(body.text).substr(rest)).empty();
  }
  return true;
}

bool one_off(const Clause& clause) {
  for (const auto phrase : kOneOff) {
    if (clause.has(phrase)) return true;
  }
  return false;
}

std::string capitalised(std::string_view text) {
  std::string out(text);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// Tries the patterns in order, from the most explicit wording to the bare imperative. Many
// patterns answer for good once their opening matches, even with nothing, so a refused clause is
// not picked up again by a looser pattern below; moving one changes what is accepted. The text
// given back has no full stop yet.
std::optional<std::string> rule_of(Clause clause, bool standing, bool question) {
  // Naming an alternative, as in "use tabs, not spaces", suggests a lasting choice and lets a
  // clause pass some of the tests below.
  const bool contrast = clause.has(" not ") || clause.has(" instead of ") || clause.has(" rather than ") ||
                        clause.has(" over ");
  // Shared by the always, never and don't patterns. The body must open with a plain verb and name
  // something. Without a standing marker its second word may not be a demonstrative, so "always
  // run this twice" gives nothing.
  auto imperative = [&](std::string_view opening, Clause body,
                        const auto& refused) -> std::optional<std::string> {
    body.drop({"ever", "ever,", "please", "just", "really", "actually"});
    if (!base_verb(body.first_word(), refused) || !names_something(body)) return std::nullopt;
    if (!standing && one_of(body.second_word(), kDemonstratives)) return std::nullopt;
    return std::string(opening) + std::string(body.text);
  };
  if (question && !standing) return std::nullopt;
  if (clause.starts("always ")) {
    Clause body(clause.text.substr(7));
    if (one_off(body) && !standing) return std::nullopt;
    return imperative("Always ", body, kAlwaysNot);
  }
  if (clause.starts("never ") || clause.starts("don't ever ") || clause.starts("do not ever ")) {
    Clause body(clause.text.substr(clause.low.find(' ') + 1));
    body.drop({"ever"});
    // "never mind" and "never again" are replies and not rules.
    if (body.starts("mind") || body.starts("again") || (one_off(body) && !standing)) return std::nullopt;
    return imperative("Never ", body, kAlwaysNot);
  }
  for (const auto dont : {"don't ", "do not ", "dont ", "please don't ", "please do not "}) {
    if (!clause.starts(dont)) continue;
    Clause body(clause.text.substr(std::string_view(dont).size()));
    // "don't forget to run the tests" is a reminder for the present task unless a standing marker
    // came with it.
    if (body.starts("forget") && !standing) return std::nullopt;
    if (body.starts("be ") && one_of(Clause(body.text.substr(3)).first_word(),
                                     {"sorry", "afraid", "silly", "shy", "ridiculous", "like", "mad", "sad"}))
      return std::nullopt;
    if (one_off(body) && !standing) return std::nullopt;
    // Refuses by the list of reaction verbs, so "don't worry about the tests" does not become a
    // rule.
    return imperative("Don't ", body, kReactionVerbs);
  }
  if (clause.starts("stop ")) {
    Clause body(clause.text.substr(5));
    // The "ing" form may be the first or the second word, which allows an adverb: "stop using npm"
    // or "stop automatically adding comments". "stop the server" has neither and is left as a
    // request.
    const auto verb = body.first_word().ends_with("ing") ? body.first_word() : body.second_word();
    if (!verb.ends_with("ing") || one_of(verb, {"thing", "nothing", "something", "everything", "being"}) ||
        !names_something(body) || (one_off(body) && !standing))
      return std::nullopt;
    return "Stop " + std::string(body.text);
  }
  if (clause.starts("avoid ") || clause.starts("prefer ")) {
    Clause body(clause.text.substr(clause.low.find(' ') + 1));
    if (one_of(body.first_word(), kDeterminers) || !names_something(body) || (one_off(body) && !standing))
      return std::nullopt;
    return capitalised(clause.first_word()) + " " + std::string(body.text);
  }
  if (clause.starts("no ") && !clause.starts("no,")) {
    Clause body(clause.text.substr(3));
    // "no more emojis" is stored as "No emojis".
    body.drop({"more"});
    const auto first = body.first_word();
    // An apostrophe in the first word shows a sentence that answers something, as in "no that's
    // fine". Unlike the patterns above, a one-off phrase is refused here even with a standing
    // marker.
    if (one_of(first, kNoNot) || first.find('\'') != std::string_view::npos || !names_something(body) ||
        one_off(body))
      return std::nullopt;
    return "No " + std::string(body.text);
  }
  if (clause.starts("keep ")) {
    Clause body(clause.text.substr(5));
    if (one_of(body.first_word(), kKeepNot) || !names_something(body) || one_off(body)) return std::nullopt;
    return "Keep " + std::string(body.text);
  }
  if (clause.starts("use ")) {
    Clause body(clause.text.substr(4));
    // A contrast or a standing marker lifts both tests: "use the logger" stops here, while "use
    // the logger, not printf" gets past.
    if (!contrast && !standing && (one_of(body.first_word(), kDeterminers) || one_off(body)))
      return std::nullopt;
    if (!names_something(body)) return std::nullopt;
    return "Use " + std::string(body.text);
  }
  // Preferences and habits said about oneself: "I prefer tabs", "we use pnpm", "I write tests with vitest".
  Clause self = clause;
  // Works on a copy, because the patterns below this block need the clause with its subject. "i'd
  // prefer tabs" first loses "i", then "'d prefer", and is stored as "Prefer tabs".
  if (self.drop({"i", "we", "i personally", "we all", "our team", "the team"})) {
    // The adverb goes before the verb is tested, so "we always use pnpm" becomes "use pnpm" and
    // then "Use pnpm".
    self.drop({"really", "generally", "usually", "always", "normally", "typically", "mostly", "strongly"});
    if (self.drop({"prefer", "like", "love", "would prefer", "'d prefer", "'d rather", "would rather"})) {
      if (one_of(self.first_word(), kDeterminers) || !names_something(self) || one_off(self))
        return std::nullopt;
      return "Prefer " + std::string(self.text);
    }
    if (self.drop({"don't like", "do not like", "hate", "dislike", "can't stand"})) {
      if (one_of(self.first_word(), kDeterminers) || one_of(self.first_word(), {"it", "when"}) ||
          !names_something(self))
        return std::nullopt;
      return "Avoid " + std::string(self.text);
    }
    if (self.drop({"'re using", "are using", "'re on", "are on"})) {
      if (one_of(self.first_word(), kDeterminers) || !names_something(self) || one_off(self))
        return std::nullopt;
      return "Use " + std::string(self.text);
    }
    std::string opening;
    // The negation is taken off for the verb test and put back in the result: "we never push to
    // main" gives "Never push to main".
    if (self.drop({"never"})) opening = "Never ";
    if (self.drop({"don't", "do not"})) opening = "Don't ";
    // The linking phrases refused here belong to reports and complaints, such as "we use webpack
    // but the build is slow".
    if (one_of(self.first_word(), kHabitVerbs) && !one_off(self) && !self.has(" and it ") &&
        !self.has(" but ") && !self.has(" which ") && !self.has(" keeps ") && names_something(self)) {
      const auto rest = Clause(self.text.substr(self.first_word().size()));
      // With a pronoun as its object the rule could not be understood outside the conversation,
      // and "to" does not introduce an object.
      if (one_of(rest.first_word(), {"it", "them", "that", "this", "to"})) return std::nullopt;
      return opening.empty() ? capitalised(self.text) : opening + std::string(self.text);
    }
    return std::nullopt;
  }
  // A fact about the user's setup names something precise: "our API is at /v2", "our database is Postgres".
  if (clause.starts("our ") && !one_off(clause) &&
      std::count(clause.low.begin(), clause.low.end(), ' ') < 14) {
    for (const auto verb : {" is ", " are ", " lives ", " runs "}) {
      const auto at = clause.low.find(verb);
      if (at == std::string::npos) continue;
      // The terms are taken from the verb onwards, so the precise name has to be in what is said
      // about the subject and not in the subject itself.
      const auto said = key_terms(clause.text.substr(at));
      if (std::any_of(said.begin(), said.end(),
                      [](const std::string& term) { return is_specific_term(term); }))
        return std::string(clause.text);
    }
  }
  if (clause.starts("every time you ") || clause.starts("whenever you ") || clause.starts("each time you ") ||
      (clause.starts("when you ") && clause.has(" always "))) {
    // The comma separates the occasion from what to do on it. Without one the clause names no
    // action that can be told apart.
    if (clause.low.find(',') == std::string::npos || !names_something(clause)) return std::nullopt;
    return capitalised(clause.text);
  }
  // A standing statement about things in general: "file names should be kebab-case".
  for (const auto modal : {" should ", " must ", " need to ", " have to "}) {
    const auto at = clause.low.find(modal);
    if (at == std::string::npos || question || one_off(clause)) continue;
    const Clause subject(clause.text.substr(0, at));
    const auto words = std::count(subject.low.begin(), subject.low.end(), ' ') + 1;
    const auto subject_words = words_of(subject.text);
    const bool plain_subject = subject.low.find(',') == std::string::npos &&
                               std::none_of(subject_words.begin(), subject_words.end(),
                                            [](const std::string& w) { return one_of(w, kSubjectsNot); });
    // A subject of at most four words without pronouns or commas is taken as a general one; longer
    // ones tend to be whole sentences about the task.
    if (words <= 4 && plain_subject && !one_of(subject.first_word(), kDeterminers) &&
        names_something(subject) &&
        names_something(Clause(clause.text.substr(at + std::string_view(modal).size()))))
      return capitalised(clause.text);
  }
  if (one_of(clause.first_word(), kSpeakingVerbs) && clause.second_word() == "in") {
    // The added 4 is the length of " in ". For "respond in Spanish" that is 7 + 4, which leaves
    // "Spanish".
    const auto rest = Clause(clause.text.substr(clause.first_word().size() + 4));
    // The capital letter marks the name of a language, which tells "answer in French" from "answer
    // in detail".
    if (!rest.text.empty() && std::isupper(static_cast<unsigned char>(rest.text.front())) && !one_off(clause))
      return capitalised(clause.text);
  }
  // A bare imperative is a request about the task at hand, unless it sets a contrast ("write in British
  // English, not American") or speaks of things in general ("write commit messages in the imperative").
  const auto object = clause.second_word();
  // An object such as "the" or "my" points at one thing in the present task, as in "fix the test",
  // so such a clause skips the tests below.
  const bool pointed = one_of(object, kDemonstratives) || one_of(object, {"the", "a", "an", "my", "me"});
  if (!standing && !pointed && !one_off(clause) && base_verb(clause.first_word(), kReactionVerbs) &&
      names_something(clause)) {
    // A verb like "is" makes the clause a description that merely holds a contrast, not an order.
    const bool declarative = clause.low.find("'s ") != std::string::npos || clause.has(" is ") ||
                             clause.has(" are ") || clause.has(" was ") || clause.has(" were ");
    if (contrast && !declarative && !clause.has(" not to ")) return capitalised(clause.text);
    const auto rest = Clause(clause.text.substr(clause.first_word().size()));
    const auto third = rest.second_word();
    // A plural in the second or third word is taken as a sign of things in general. "sort imports
    // alphabetically" has it in "imports"; the third word is tested for objects of two words, such
    // as "commit messages".
    const bool plural = (object.size() > 3 && object.back() == 's' && !object.ends_with("ss")) ||
                        (third.size() > 3 && third.back() == 's' && !third.ends_with("ss"));
    // Even with a plural, "the", "this", "my" or "our" further on ties the request to something
    // particular.
    const bool particular = rest.has(" the ") || rest.has(" this ") || rest.has(" my ") || rest.has(" our ");
    if (one_of(clause.first_word(), kGeneralVerbs) && plural && !particular) return capitalised(clause.text);
  }
  // The standing marker makes up for the missing contrast or plural, so "from now on run lint" can
  // pass here. Clauses that open with a pronoun are statements and stay out.
  if (standing &&
      !one_of(clause.first_word(), {"i", "i'll", "it", "we'll", "i'm", "we're", "that", "this", "you"}) &&
      base_verb(clause.first_word(), kReactionVerbs) && names_something(clause))
    return capitalised(clause.text);
  return std::nullopt;
}

// Where clauses start inside a sentence: after ", and", ", but", "; ", or before a marker of a standing
// instruction following a comma, a dash or "and".
std::vector<std::string_view> clauses_of(std::string_view sentence) {
  const std::string low = lower(sentence);
  // The start of the sentence is a cut of its own, so there is at least one clause.
  std::vector<size_t> cuts = {0};
  for (size_t i = 1; i < low.size(); ++i) {
    // Each test first makes sure that enough characters lie before i. A break also implies that i
    // is at least 2, which the comparison with ", " further down relies on.
    const bool after_break =
        (i >= 2 && low.compare(i - 2, 2, ", ") == 0) || (i >= 5 && low.compare(i - 5, 5, " and ") == 0) ||
        (i >= 3 && low.compare(i - 3, 3, " - ") == 0) || (i >= 2 && low.compare(i - 2, 2, ": ") == 0);
    if (!after_break) continue;
    const std::string_view rest = std::string_view(low).substr(i);
    for (const auto marker :
         {"always ", "never ", "don't ", "do not ", "please ", "from now on", "going forward",
          "in the future", "and from now on", "and always", "and never", "and please", "also ", "stop "}) {
      // "use pnpm, never npm": a short tail after a comma is a contrast, not an instruction of its own.
      const auto tail_words = std::count(rest.begin(), rest.end(), ' ');
      // In "use pnpm, never npm" the tail has one blank, so the sentence stays whole. In "write
      // tests, and never push straight to main" the tail from "and" has five, so it is cut at 13,
      // and again at 17 after " and ". The piece "and " left between them yields no rule.
      if (rest.starts_with(marker) && (low.compare(i - 2, 2, ", ") != 0 || tail_words > 3)) {
        cuts.push_back(i);
        break;
      }
    }
  }
  std::vector<std::string_view> clauses;
  for (size_t k = 0; k < cuts.size(); ++k) {
    // A clause runs up to the next cut, so the pieces cover the sentence without gaps or overlap.
    const size_t end = k + 1 < cuts.size() ? cuts[k + 1] : sentence.size();
    clauses.push_back(sentence.substr(cuts[k], end - cuts[k]));
  }
  return clauses;
}

}  // namespace

// For "ok so from now on use pnpm because it is faster" the reason "it is faster" is split off,
// "ok so" is dropped, "from now on" is dropped and noted as standing, and "use pnpm" becomes the
// rule "Use pnpm."
std::vector<ParsedInstruction> standing_instructions(std::string_view sentence) {
  std::vector<ParsedInstruction> found;
  const std::string_view whole = trim(sentence);
  // Taken from the whole sentence, so each of its clauses counts as part of the question.
  const bool question = whole.ends_with("?");
  for (const auto piece : clauses_of(whole)) {
    auto [instruction, reason] = split_reason(trim(piece, kEdgePunctuation));
    Clause clause(trim(instruction, kEdgePunctuation));
    bool standing = false;
    // Filler and standing markers can alternate, so both lists are tried until neither cuts
    // anything. Each round shortens the clause, which ends the loop.
    for (bool again = true; again;) {
      again = clause.drop(kDiscourse);
      if (clause.drop(kStanding)) standing = again = true;
    }
    const bool soft = clause.drop(kSoft);
    // Clears what stood behind the polite opening: "can you please always" has lost "can you" and
    // still begins with "please".
    clause.drop(kDiscourse);
    // "can you add tests" is a request for now and is passed over; "make sure to always run lint"
    // goes on because of its "always".
    if (soft && !clause.starts("always ") && !clause.starts("never ") && !standing) continue;
    // Has to be read before without_trailing, which removes a closing "always". "use tabs always"
    // is noted as standing here and then becomes "use tabs".
    for (const auto tail : {" always", " every time", " each time", " at all times", " in general"}) {
      if (clause.low.ends_with(tail)) standing = true;
    }
    Clause cleaned(without_trailing(clause.text));
    // Asks the clause and not the cleaned copy, from which a closing "from now on" is already
    // gone.
    standing = standing || clause.has(" from now on ") || clause.has(" going forward ") ||
               clause.has(" in the future ");
    auto rule = rule_of(cleaned, standing, question);
    if (!rule) continue;
    ParsedInstruction parsed;
    // Clipped to one less than the limit to leave room for the full stop. Trimming first keeps the
    // rule from ending in two punctuation marks.
    parsed.rule = clip_characters(std::string(without_trailing(*rule)), kRuleChars - 1) + ".";
    parsed.terms = key_terms(parsed.rule);
    // Enforcement checks a rule by its key terms, so one without terms could never be found to
    // apply.
    if (parsed.terms.empty()) continue;
    parsed.reason = clip_characters(std::string(without_trailing(reason)), kRuleChars);
    // Quotes the whole sentence, so rules found in different clauses of it carry the same quote.
    parsed.quote = clip_characters(whole, kQuoteChars);
    found.push_back(std::move(parsed));
  }
  return found;
}

}  // namespace tavrin::service

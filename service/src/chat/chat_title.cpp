/*
 * Derives a short title from the first line of a message. The text is decoded to code points, so
 * that trimming, letter tests and the length limit work on whole characters, and encoded to UTF-8
 * again at the end. chat_title cleans the line, keeps up to six content words, and falls back to
 * the whole line when fewer than two remain.
 */
#include "chat/chat_title.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tavrin::service {
namespace {

using Text = std::u32string;

// Entries are in the form is_stop_word compares with: lower case, without apostrophes or dots,
// hence "im" and "whats".
constexpr std::array<std::string_view, 38> kStopWords{
    "a",    "an",   "and",    "are",     "can",     "check", "clicking", "could", "for",     "from",
    "help", "i",    "im",     "in",      "is",      "it",    "me",       "my",    "noticed", "noticing",
    "of",   "on",   "please", "quickly", "renders", "that",  "the",      "this",  "to",      "want",
    "were", "what", "whats",  "when",    "with",    "would", "you",      "your"};

// Counted in code points, with the ellipsis included.
constexpr std::size_t kMaxTitle = 60;

Text decode(std::string_view text) {
  Text out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte tells how long the sequence is. A stray continuation byte counts as a
    // character of its own, so decoding always moves forward.
    const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // The shift leaves the payload bits of the lead byte: five, four or three for lengths 2, 3 and
    // 4. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9, which is é.
    char32_t point = length == 1 ? lead : lead & (0x3F >> (length - 1));
    // The size check stops a sequence cut off at the end of the text from being read past it.
    for (int k = 1; k < length && i + k < text.size(); ++k)
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(point);
    i += length;
  }
  return out;
}

std::string encode(const Text& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The white space the application's own rule splits at.
bool is_space(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Letters and digits. Outside ASCII, the blocks of punctuation, symbols and emoji are not; the rest
// of the scripts are taken as letters.
bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c <= 0xBF)
    return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA || c == 0xBC ||
           c == 0xBD || c == 0xBE;
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;
  if (c >= 0x3000 && c <= 0x303F) return false;
  if (c >= 0xFE30 && c <= 0xFE4F) return false;
  // The gap between the two ranges leaves the fullwidth digits, U+FF10 to U+FF19, as word
  // characters.
  if ((c >= 0xFF00 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20)) return false;
  if (c >= 0x1F000 && c <= 0x1FAFF) return false;
  return !is_space(c);
}

// Looser than is_word_char, for the end of a word only, so that "C++" and "C#" keep their signs.
bool is_trailing_keep(char32_t c) {
  return is_word_char(c) || c == '+' || c == '#' || c == '.' || c == '-';
}

// Maps one code point to one, so the title's length can't change. Characters without a rule, such
// as ß, come back as they are.
char32_t upper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  // Lower case lies 32 above upper case in these Latin, Greek and Cyrillic ranges. The division
  // sign and the final sigma lie inside them but have no capital 32 below.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
      (c >= 0x430 && c <= 0x44F))
    return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  if (c >= 0x100 && c <= 0x17F && c % 2 == 1 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F &&
      !(c >= 0x139 && c <= 0x148))
    return c - 1;
  // In this stretch the capitals are odd and the small letters even: U+013A becomes U+0139.
  if (c >= 0x139 && c <= 0x148 && c % 2 == 0) return c - 1;
  return c;
}

Text trimmed(const Text& text) {
  auto begin = std::find_if_not(text.begin(), text.end(), is_space);
  auto end = std::find_if_not(text.rbegin(), text.rend(), is_space).base();
  // For text of nothing but white space the two searches meet at the end and the start, so begin
  // is not before end and the result is empty.
  return begin < end ? Text(begin, end) : Text();
}

bool is_stop_word(const Text& word) {
  std::string folded;
  for (char32_t c : word) {
    // Skipping these lets "What's" match "whats", and "me." match "me", as a dot survives at the
    // end of a word.
    if (c == '.' || c == '\'' || c == 0x2019) continue;
    if (c >= 0x80) return false;
    folded.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  }
  return std::find(kStopWords.begin(), kStopWords.end(), folded) != kStopWords.end();
}

}  // namespace

std::string chat_title(std::string_view message) {
  const Text whole = trimmed(decode(message));
  // The message is trimmed first, so blank lines at the top don't leave an empty first line.
  const Text first_line = whole.substr(0, whole.find(U'\n'));
  Text line;
  for (char32_t c : first_line) {
    if (is_space(c)) {
      // Runs of white space become one plain space, the only separator the word loop below looks
      // for.
      if (line.empty() || line.back() != U' ') line.push_back(U' ');
    } else {
      line.push_back(c);
    }
  }
  // Drops Markdown markers for lists, headings and quotes, so "## Fix login" starts at "Fix".
  std::size_t start = 0;
  while (start < line.size() && (line[start] == '-' || line[start] == '*' || line[start] == '#' ||
                                 line[start] == '>' || is_space(line[start])))
    ++start;
  line = trimmed(line.substr(start));
  if (line.empty()) return "New chat";

  std::vector<Text> words;
  // Only words that are kept count toward the six. "Can you fix the login page?" leaves fix, login
  // and page, and becomes "Fix login page".
  for (std::size_t at = 0; at < line.size() && words.size() < 6;) {
    std::size_t end = line.find(U' ', at);
    if (end == Text::npos) end = line.size();
    Text word = line.substr(at, end - at);
    at = end + 1;
    auto first = std::find_if(word.begin(), word.end(), is_word_char);
    // A word made up of punctuation alone is erased completely here and then skipped.
    word.erase(word.begin(), first);
    while (!word.empty() && !is_trailing_keep(word.back())) word.pop_back();
    if (!word.empty() && !is_stop_word(word)) words.push_back(std::move(word));
  }
  Text base;
  if (words.size() >= 2) {
    for (const Text& word : words) base += (base.empty() ? U"" : U" ") + word;
  } else {
    // One word alone says too little, so the line stays whole: "What is this?" has no content
    // words and is kept as written.
    base = line;
  }
  // base can't be empty here: an empty line has already returned, and kept words have at least one
  // character.
  base[0] = upper(base[0]);
  if (base.size() <= kMaxTitle) return encode(base);
  // Takes 59 characters to leave room for the ellipsis.
  Text cut = base.substr(0, kMaxTitle - 1);
  while (!cut.empty() && is_space(cut.back())) cut.pop_back();
  return encode(cut) + "…";
}

}  // namespace tavrin::service

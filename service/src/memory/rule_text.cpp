/*
 * Measures, shortens, trims and normalises UTF-8 rule text without decoding it. Characters are
 * told apart by their lead bytes, and blank or invisible ones by comparing their byte spellings at
 * either end of the text. enforced_key builds on trim_invisible, so a rule of invisible characters
 * alone gets an empty key.
 */
#include "memory/rule_text.h"

#include <array>
#include <cctype>

namespace tavrin::service {
namespace {

bool continuation(unsigned char byte) {
  // Bytes of the form 10xxxxxx follow a lead byte, so counting the others counts characters:
  // "naïve" has six bytes and five characters.
  return (byte & 0xC0) == 0x80;
}

// The UTF-8 spellings of the characters that look like nothing or like a blank.
constexpr std::array<std::string_view, 25> kInvisible = {
    "\xC2\xA0",     "\xC2\xAD",     "\xE1\x9A\x80", "\xE1\xA0\x8E", "\xE2\x80\x80",
    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\x8B", "\xE2\x80\x8C", "\xE2\x80\x8D", "\xE2\x80\xA8", "\xE2\x80\xA9",
    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE2\x81\xA0", "\xE3\x80\x80", "\xEF\xBB\xBF"};

// Bytes of the blank or invisible character that starts (or, with `at_end`, ends) text; 0 if none.
size_t invisible_at(std::string_view text, bool at_end) {
  if (text.empty()) return 0;
  const unsigned char edge = static_cast<unsigned char>(at_end ? text.back() : text.front());
  // An ASCII byte is a whole character, so the table is searched only for longer ones.
  if (edge < 0x80) return std::isspace(edge) ? 1 : 0;
  for (const auto spelling : kInvisible) {
    if (at_end ? text.ends_with(spelling) : text.starts_with(spelling)) return spelling.size();
  }
  return 0;
}

}  // namespace

size_t utf8_length(std::string_view text) {
  size_t count = 0;
  for (const char c : text) count += continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return count;
}

std::string clip_characters(std::string_view text, size_t limit) {
  if (utf8_length(text) <= limit) return std::string(text);
  // Keep limit - 1 characters, leaving room for the ellipsis.
  size_t end = 0;
  for (size_t kept = 0; end < text.size() && kept < limit - 1; ++kept) {
    ++end;
    while (end < text.size() && continuation(static_cast<unsigned char>(text[end]))) ++end;
  }
  const auto space = text.substr(0, end).rfind(' ');
  // Both positions are in bytes: with end at 100, a space at 80 moves the cut back, while one at
  // 40 is ignored so that a long last word does not cost most of the text.
  if (space != std::string_view::npos && space > end * 3 / 4) end = space;
  std::string out(text.substr(0, end));
  while (!out.empty() && (out.back() == ' ' || out.back() == ',' || out.back() == ';')) out.pop_back();
  return out + "\xE2\x80\xA6";
}

std::string trim_invisible(std::string_view text) {
  // Each round removes one whole character. Text that is all invisible is emptied here, and the
  // second loop then stops at once.
  for (size_t n = invisible_at(text, false); n > 0; n = invisible_at(text, false)) text.remove_prefix(n);
  for (size_t n = invisible_at(text, true); n > 0; n = invisible_at(text, true)) text.remove_suffix(n);
  return std::string(text);
}

std::string enforced_key(std::string_view rule) {
  // The closing loop also drops blanks, so "Use  tabs !" passes through "use tabs !" and ends as
  // "use tabs".
  std::string out;
  for (const char c : trim_invisible(rule)) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isspace(byte)) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(static_cast<char>(std::tolower(byte)));
    }
  }
  while (!out.empty() && (out.back() == '.' || out.back() == '!' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace tavrin::service

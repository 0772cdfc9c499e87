/*
 * Walks UTF-8 text one code point at a time, with decodeAt as the shared step. The loops advance
 * by the length it reports, which is at least 1, so they end on ill-formed bytes too. Validation
 * stops at the first ill-formed part and lossy decoding replaces it, while trimming and splitting
 * keep it as non-blank text. The views they return point into the caller's bytes and must not
 * outlive them.
 */
#include "core/utf8.h"

namespace tavrin::host {
namespace {

struct Decoded {
  char32_t codePoint;
  std::size_t length;  // bytes consumed; for an ill-formed part, its length
  bool valid;
};

bool inRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// Needs at < bytes.size(), as the lead byte is read unchecked. E2 82 AC builds 0x2, 0x82, then
// 0x20AC, with length 3.
Decoded decodeAt(std::string_view bytes, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t needed;
  unsigned char secondLow = 0x80, secondHigh = 0xBF;
  char32_t value;
  if (inRange(lead, 0xC2, 0xDF)) {
    needed = 1;
    value = lead & 0x1F;
  } else if (inRange(lead, 0xE0, 0xEF)) {
    needed = 2;
    value = lead & 0x0F;
    // A lower second byte would spell a code point below U+0800, which has a shorter form.
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;  // no surrogates
  } else if (inRange(lead, 0xF0, 0xF4)) {
    needed = 3;
    value = lead & 0x07;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;  // nothing above U+10FFFF
  } else {
    // Stray continuation bytes, 0xC0, 0xC1 and anything above 0xF4 cannot start a sequence.
    return {0xFFFD, 1, false};
  }
  for (std::size_t i = 1; i <= needed; ++i) {
    unsigned char low = i == 1 ? secondLow : 0x80;
    unsigned char high = i == 1 ? secondHigh : 0xBF;
    // The offending byte is not counted, so it is decoded afresh as a lead: E2 82 41 reports
    // length 2 and the "A" survives.
    if (at + i >= bytes.size() || !inRange(byte(i), low, high)) return {0xFFFD, i, false};
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return {value, needed + 1, true};
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    Decoded d = decodeAt(bytes, at);
    if (!d.valid) return false;
    at += d.length;
  }
  return true;
}

std::string decodeUtf8Lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    Decoded d = decodeAt(bytes, at);
    if (d.valid) {
      text.append(bytes.substr(at, d.length));
    } else {
      text.append("\xEF\xBF\xBD");
    }
    at += d.length;
  }
  return text;
}

bool isUnicodeWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trimWhiteSpaceStart(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    Decoded d = decodeAt(text, at);
    if (!d.valid || !isUnicodeWhiteSpace(d.codePoint)) break;
    at += d.length;
  }
  return text.substr(at);
}

std::string_view trimWhiteSpace(std::string_view text) {
  text = trimWhiteSpaceStart(text);
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    Decoded d = decodeAt(text, at);
    at += d.length;
    // Moves past each non-blank, so only blanks at the tail stay outside: "a b " ends at 3,
    // keeping the inner space.
    if (!d.valid || !isUnicodeWhiteSpace(d.codePoint)) end = at;
  }
  return text.substr(0, end);
}

std::vector<std::string_view> splitWhiteSpace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t wordStart = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    Decoded d = decodeAt(text, at);
    bool blank = d.valid && isUnicodeWhiteSpace(d.codePoint);
    // A run of blanks closes a word once, so no empty words arise.
    if (blank && wordStart != std::string_view::npos) {
      words.push_back(text.substr(wordStart, at - wordStart));
      wordStart = std::string_view::npos;
    } else if (!blank && wordStart == std::string_view::npos) {
      wordStart = at;
    }
    at += d.length;
  }
  if (wordStart != std::string_view::npos) words.push_back(text.substr(wordStart));
  return words;
}

}  // namespace tavrin::host

/*
 * Reduces a message to the sentences its author wrote, using rules of thumb on bytes and line
 * shapes. prose_sentences evens out the punctuation, walks the text line by line, drops fenced and
 * pasted lines, replaces quotations and cuts the rest at sentence ends. Each piece then has to
 * pass mostly_english before it is kept. No state outlives a call.
 */
#include "chat/message_prose.h"

#include <algorithm>
#include <cctype>

namespace tavrin::service {
namespace {

// The cast to unsigned char is required: passing a negative char to tolower is undefined, and
// bytes of UTF-8 text can be negative.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result is a view into the argument, so it must be used before that text is changed or
// destroyed.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Typographic quotes and apostrophes as plain ones, no-break spaces as spaces, so wordings meet.
std::string plain(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto rest = text.substr(i);
    if (rest.starts_with("\xE2\x80\x98") || rest.starts_with("\xE2\x80\x99")) {
      out.push_back('\'');
      // These characters take three bytes; two are skipped here and the loop's own ++i takes the
      // last.
      i += 2;
    } else if (rest.starts_with("\xE2\x80\x9C") || rest.starts_with("\xE2\x80\x9D")) {
      out.push_back('"');
      i += 2;
    } else if (rest.starts_with("\xC2\xA0")) {
      out.push_back(' ');
      i += 1;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A line that is code, a log or a shell session rather than something the user says.
bool pasted_line(std::string_view line) {
  // Indentation has to be tested on the raw line, before trim removes it.
  if (line.starts_with("    ") || line.starts_with("\t")) return true;
  const auto text = trim(line);
  if (text.empty()) return false;
  if (text.front() == '>' || text.front() == '$' || text.front() == '#' || text.front() == '[' ||
      text.front() == '{' || text.front() == '}' || text.starts_with("//") || text.starts_with("/*"))
    return true;
  // A closing comma marks code only on a line without spaces: "timeout," is dropped, while "If you
  // can," stays.
  const char last = text.back();
  if (last == ';' || last == '{' || last == '}' || last == '(' ||
      (last == ',' && text.find(' ') == std::string_view::npos))
    return true;
  const std::string lowered = lower(text);
  for (const auto opening :
       {"import ", "from ",     "def ",      "class ",  "function ", "const ", "let ",
        "var ",    "return ",   "traceback", "file \"", "npm err",   "error:", "warning:",
        "at ",     "exception", "fatal:",    "panic:",  "info ",     "debug ", "warn "}) {
    const std::string_view o(opening);
    // "at" and "from" open prose too: only a stack frame or an import makes them code.
    const bool needs_more = o == "at " || o == "from ";
    // "at run (main.js:3)" and "from os import path" count as code, "at noon we met" does not. For
    // the other openings this value is ignored.
    const bool more =
        o == "at " ? text.find('(') != std::string_view::npos : lowered.find(" import ") != std::string::npos;
    if (lowered.starts_with(o) && (!needs_more || more)) return true;
  }
  size_t symbols = 0, visible = 0, digits = 0;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    ++visible;
    if (std::string_view("{}[]()<>=;$|\\&*@^%").find(c) != std::string_view::npos) ++symbols;
    if (std::isdigit(static_cast<unsigned char>(c))) ++digits;
  }
  // A timestamp ("12:04:55") or a line dense with symbols or figures reads as output, not speech.
  for (size_t i = 0; i + 8 <= text.size(); ++i) {
    // Only the two colons and three of the digits are checked, which is enough to tell a clock
    // time from ordinary text.
    const auto s = text.substr(i, 8);
    if (std::isdigit(static_cast<unsigned char>(s[0])) && std::isdigit(static_cast<unsigned char>(s[1])) &&
        s[2] == ':' && std::isdigit(static_cast<unsigned char>(s[3])) && s[5] == ':')
      return true;
  }
  // Lines of six visible characters or fewer are not judged. At 20 visible characters, 2 symbols
  // (2 * 10 >= 20) or 7 digits (7 * 3 >= 20) make the line output.
  return visible > 6 && (symbols * 10 >= visible || digits * 3 >= visible);
}

// Inline code that is one token stays as the token ("use `pnpm`"); longer code and quotations of three
// words or more are left out, since they are someone else's words.
std::string without_inline_quotes(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // A double quote right after a letter or digit does not open a quotation, so the inch mark in
    // 5" stays as it is.
    const bool opens =
        c == '`' || (c == '"' && (i == 0 || !std::isalnum(static_cast<unsigned char>(line[i - 1]))));
    const auto close = opens ? line.find(c, i + 1) : std::string_view::npos;
    // A mark without a partner on the same line is copied like any other character.
    if (close == std::string_view::npos) {
      out.push_back(c);
      continue;
    }
    const auto inside = line.substr(i + 1, close - i - 1);
    const auto spaces = std::count(inside.begin(), inside.end(), ' ');
    // Spaces stand in for words: "dark mode" has one and is kept without its marks, "do it now"
    // has two and becomes (quoted). Between backticks a single space is enough for that.
    if (c == '`' ? spaces == 0 : spaces < 2) {
      out.append(inside);
    } else {
      out.append("(quoted)");
    }
    // Continuing from the closing mark keeps it from being read as the start of another quotation.
    i = close;
  }
  return out;
}

// Weighs ASCII letters against other characters, at least ten to one. Bytes from 0xC0 up begin a
// UTF-8 character, so each is counted once. "café culture" passes with 10 letters to 1, "café"
// alone fails with 3 to 1, and text without any ASCII letter fails too.
bool mostly_english(std::string_view sentence) {
  size_t ascii = 0, other = 0;
  for (size_t i = 0; i < sentence.size(); ++i) {
    const auto byte = static_cast<unsigned char>(sentence[i]);
    if (std::isalpha(byte)) {
      ++ascii;
    } else if (byte >= 0xC0) {
      ++other;
    }
  }
  return ascii > 0 && other * 10 <= ascii;
}

}  // namespace

std::vector<std::string> prose_sentences(std::string_view message) {
  const std::string text = plain(message);
  std::vector<std::string> out;
  std::string current;
  auto flush = [&] {
    const auto sentence = trim(current);
    if (!sentence.empty() && mostly_english(sentence)) out.emplace_back(sentence);
    current.clear();
  };
  bool fenced = false;
  size_t start = 0;
  // The <= lets the last line through when no newline follows it; start then moves past the size
  // and ends the loop.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    // Either marker flips the state, so a fence that is never closed leaves out the rest of the
    // message.
    if (trim(line).starts_with("```") || trim(line).starts_with("~~~")) {
      fenced = !fenced;
      flush();
      continue;
    }
    if (fenced || pasted_line(line)) {
      flush();
      continue;
    }
    const std::string prose = without_inline_quotes(line);
    for (size_t i = 0; i < prose.size(); ++i) {
      current.push_back(prose[i] == '\t' ? ' ' : prose[i]);
      const bool ends = prose[i] == '.' || prose[i] == '!' || prose[i] == '?' || prose[i] == ';';
      // A mark ends a sentence only before a space or at the end of the line, so "3.5" and
      // "main.cpp" stay whole.
      if (ends && (i + 1 == prose.size() || prose[i + 1] == ' ')) flush();
    }
    // A line break also ends a sentence, so one wrapped over two lines comes out as two pieces.
    flush();
  }
  return out;
}

}  // namespace tavrin::service

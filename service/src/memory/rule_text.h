// The text of a standing rule as the user sees it: limits count Unicode characters (never bytes), and a
// rule of only blank or invisible characters is no rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::service {

// The most characters a rule or its reason may hold, here, in the rules dialog and in the onboarding.
inline constexpr size_t kRuleCharacterLimit = 500;

// Unicode characters (code points) in UTF-8 text.
size_t utf8_length(std::string_view text);

// At most `limit` characters of text, cut at a word boundary where there is one in the last quarter, with
// "…" appended when anything was cut (the ellipsis counts towards the limit).
std::string clip_characters(std::string_view text, size_t limit);

// Text without leading and trailing white space or invisible characters (no-break, zero-width and other
// Unicode spaces, joiners, the byte order mark).
std::string trim_invisible(std::string_view text);

// The form under which two wordings of an enforced rule count as one: trimmed, ASCII lower-cased, runs of
// white space made one, trailing full stops and exclamation marks dropped.
std::string enforced_key(std::string_view rule);

}  // namespace tavrin::service

// UTF-8 checks, lossy decoding and white-space handling over byte strings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::host {

bool isValidUtf8(std::string_view bytes);

// Replaces every ill-formed sequence with U+FFFD, one replacement per maximal ill-formed part
// (the Unicode recommendation, so "\xE2\x82" becomes one U+FFFD, not two).
std::string decodeUtf8Lossy(std::string_view bytes);

// White space as Unicode's White_Space property defines it (line ends, no-break space, ideographic
// space...). The text must be valid UTF-8.
bool isUnicodeWhiteSpace(char32_t codePoint);
std::string_view trimWhiteSpace(std::string_view text);
std::string_view trimWhiteSpaceStart(std::string_view text);
std::vector<std::string_view> splitWhiteSpace(std::string_view text);

}  // namespace tavrin::host

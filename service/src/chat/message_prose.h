// The part of a user's message that is the user speaking: not code, not a pasted log, not someone else's
// words, and in English (the only language standing instructions are read in).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::service {

// The prose sentences of a message: fenced and indented code, quoted lines, pasted logs and code lines,
// quotations of three words or more inside a sentence and text that is not English are left out.
std::vector<std::string> prose_sentences(std::string_view message);

}  // namespace tavrin::service

// Parsing outside JSON without letting its shape take the service down: nlohmann::json copies, compares,
// dumps and destroys values recursively, so a document nested a few thousand levels deep overflows the
// stack of whatever touches it. Such text is refused before any value is built.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace tavrin::service {

// Deeper than any request or export the service reads; far shallower than what exhausts a thread's stack.
inline constexpr size_t kMaxJsonDepth = 64;

// True when no array or object in text (outside strings) is nested more than max_depth levels. Does not
// check that the text is valid JSON otherwise.
bool json_depth_within(std::string_view text, size_t max_depth = kMaxJsonDepth);

enum class JsonReadFailure { kNone, kInvalid, kTooDeep };

struct BoundedJson {
  nlohmann::json value;  // discarded unless failure is kNone
  JsonReadFailure failure = JsonReadFailure::kNone;
};

// Parses text, refusing it whole when it is nested deeper than max_depth.
BoundedJson parse_bounded_json(std::string_view text, size_t max_depth = kMaxJsonDepth);

}  // namespace tavrin::service

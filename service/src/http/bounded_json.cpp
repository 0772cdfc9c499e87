/*
 * Checks the nesting of JSON text with one flat scan before nlohmann::json sees it, so the
 * recursive value type is built just for text that passed the depth limit.
 */
#include "http/bounded_json.h"

namespace tavrin::service {

bool json_depth_within(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and a bracket behind it is not counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // With max_depth 2, [[1]] passes and the third bracket of [[[1]]] fails.
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        // Unbalanced closers make the text invalid; the parser says so.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

BoundedJson parse_bounded_json(std::string_view text, size_t max_depth) {
  if (!json_depth_within(text, max_depth)) {
    return {nlohmann::json(nlohmann::json::value_t::discarded), JsonReadFailure::kTooDeep};
  }
  // With exceptions off, a syntax error comes back as a discarded value.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return {std::move(value), JsonReadFailure::kInvalid};
  return {std::move(value), JsonReadFailure::kNone};
}

}  // namespace tavrin::service

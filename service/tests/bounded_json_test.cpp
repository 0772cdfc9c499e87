// The depth check that keeps deeply nested JSON from ever being built.
#include <gtest/gtest.h>

#include <string>

#include "http/bounded_json.h"

namespace tavrin::service {
namespace {

// Checks that nesting depth in JSON text is counted only outside strings, and that the bounded
// parser reports text nested too deep separately from malformed text, while ordinary text still
// parses into a usable value.
std::string repeated(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(BoundedJson, CountsNestingOutsideStringsOnly) {
  struct Case {
    const char* name;
    std::string text;
    size_t limit;
    bool within;
  };
  // In the stray-closer row, a counter that followed 500 closers down to -500 would stand at -435
  // after the 65 openers and pass. Answering false for limit 64 needs those closers not to count
  // against the openers.
  const Case cases[] = {
      {"flat", R"({"a":1,"b":[1,2]})", 2, true},
      {"one too deep", R"({"a":[{"b":1}]})", 2, false},
      {"exactly at the limit", R"([[["x"]]])", 3, true},
      {"brackets in a string", R"({"a":"[[[[[[{{{{"})", 1, true},
      {"an escaped quote keeps the string open", R"({"a":"\"[[[[","b":1})", 1, true},
      {"an escaped backslash ends before the quote", R"({"a":"\\",  "b":[[[1]]]})", 3, false},
      {"siblings do not add up", "[" + repeated("[],", 3000) + "[]]", 2, true},
      {"stray closers do not hide depth", std::string(500, ']') + std::string(65, '['), 64, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_depth_within(c.text, c.limit), c.within);
  }
}

TEST(BoundedJson, TellsTooDeepFromInvalidAndParsesTheRest) {
  // The brackets balance, so this text is well-formed and only its depth can be the reason to
  // refuse it.
  EXPECT_EQ(parse_bounded_json(std::string(100000, '[') + std::string(100000, ']')).failure,
            JsonReadFailure::kTooDeep);
  EXPECT_EQ(parse_bounded_json("{\"a\":").failure, JsonReadFailure::kInvalid);
  const auto parsed = parse_bounded_json(R"({"a":[1,{"b":"c"}]})");
  ASSERT_EQ(parsed.failure, JsonReadFailure::kNone);
  EXPECT_EQ(parsed.value["a"][1]["b"], "c");
}

}  // namespace
}  // namespace tavrin::service

/*
 * Pins how malformed UTF-8 is decoded and how Unicode white space is trimmed and split. A table of
 * byte strings drives the decoding test, which also ties the validity check to the decoder.
 */
#include <gtest/gtest.h>

#include "case_table.h"
#include "core/utf8.h"

namespace tavrin::host {
namespace {

using testing::PrintTo;

struct LossyCase {
  const char* name;
  std::string bytes;
  std::string decoded;
};

class DecodeUtf8Lossy : public ::testing::TestWithParam<LossyCase> {};

TEST_P(DecodeUtf8Lossy, ReplacesEachMaximalIllFormedPartOnce) {
  const LossyCase& c = GetParam();
  EXPECT_EQ(decodeUtf8Lossy(c.bytes), c.decoded);
  // Input is valid exactly when decoding leaves it unchanged, so one table covers both functions.
  EXPECT_EQ(isValidUtf8(c.bytes), c.bytes == c.decoded);
}

// U+FFFD in UTF-8. E2 82 cut short by z gives one of these, but ED A0 80 gives three, because A0
// cannot follow ED.
const std::string kFffd = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeUtf8Lossy,
    ::testing::Values(LossyCase{"Ascii", "plain", "plain"},
                      LossyCase{"FourByteSequence", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                      LossyCase{"TruncatedSequenceIsOnePart", "a\xE2\x82z", "a" + kFffd + "z"},
                      LossyCase{"LoneContinuationBytes", "\x80\x80", kFffd + kFffd},
                      LossyCase{"OverlongEncoding", "\xC0\xAF", kFffd + kFffd},
                      LossyCase{"Surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
                      LossyCase{"AboveUnicodeRange", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
                      LossyCase{"CutAtTheEnd", "ok\xF0\x9F\x98", "ok" + kFffd}),
    [](const auto& info) { return info.param.name; });

TEST(WhiteSpace, TrimsAndSplitsOnUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trimWhiteSpace("\xE3\x80\x80\t a b\r\n\xC2\x85"), "a b");
  // The literal is split because a hex escape takes every hex digit after it, and a is one.
  EXPECT_EQ(trimWhiteSpace("\xE2\x80\x8B"
                           "a"),
            "\xE2\x80\x8B"
            "a")
      << "zero width space is not white space";
  EXPECT_EQ(trimWhiteSpaceStart("  a "), "a ");
  EXPECT_EQ(splitWhiteSpace(" GET\xC2\xA0/x \t HTTP/1.1 "),
            (std::vector<std::string_view>{"GET", "/x", "HTTP/1.1"}));
}

}  // namespace
}  // namespace tavrin::host

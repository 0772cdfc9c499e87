/*
 * Checks how the auth token is read from a user's profile folder, where .tavrin/auth-token is
 * tried first and .ostrel/auth-token second. The table-driven test writes whichever files a case
 * supplies into a fresh folder, reads once, and compares either the trimmed token or the full
 * error text. Two further tests cover a profile folder that cannot be found and a folder standing
 * where the token file belongs.
 */
#include <gtest/gtest.h>

#include <optional>

#include "case_table.h"
#include "core/session_store.h"
#include "temporary_folder.h"

namespace tavrin::host {
namespace {

using testing::PrintTo;

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::writeBytes;

struct TokenCase {
  const char* name;
  std::optional<std::string> current;  // .tavrin/auth-token
  std::optional<std::string> older;    // .ostrel/auth-token
  std::optional<std::string> token;    // nullopt: the read fails
  std::string reasonOfFailure;         // empty for a missing file: the system's own words for that
};

class ReadAuthToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(ReadAuthToken, TriesBothLocationsAndTrimsUnicodeWhiteSpace) {
  const TokenCase& c = GetParam();
  TemporaryFolder profile;
  fs::path first = profile.path() / ".tavrin" / "auth-token";
  fs::path second = profile.path() / ".ostrel" / "auth-token";
  // An unset optional leaves the file absent, whereas a blank string still creates it.
  // BlankCurrentIsAnEmptyToken relies on that: a file that exists and trims to nothing gives an
  // empty token and no fallback.
  if (c.current) writeBytes(first, *c.current);
  if (c.older) writeBytes(second, *c.older);

  auto answer = readAuthToken(profile.lookup());

  if (c.token) {
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), *c.token);
  } else {
    ASSERT_FALSE(answer.ok());
    const std::string reason = c.reasonOfFailure.empty() ? testing::missingFileReason() : c.reasonOfFailure;
    // The message names both paths in the order they are tried but ends with a single reason, that
    // of the second read: in OlderNotUtf8 the first file is missing, yet the text about UTF-8 is
    // expected.
    EXPECT_EQ(answer.error(),
              "Failed to read auth token from " + first.string() + " or " + second.string() + ": " + reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadAuthToken,
    ::testing::Values(TokenCase{"LeadingBlanksAndLineEnd", "   tav_abc\r\n", std::nullopt, "tav_abc", ""},
                      TokenCase{"UnicodeWhiteSpace", "\xC2\xA0\xE3\x80\x80tav_abc\xE2\x80\xA8\t\n",
                                std::nullopt, "tav_abc", ""},
                      TokenCase{"InnerBlanksKept", " a b ", std::nullopt, "a b", ""},
                      TokenCase{"CurrentWinsOverOlder", "new", "old", "new", ""},
                      TokenCase{"BlankCurrentIsAnEmptyToken", " \n", "old", "", ""},
                      TokenCase{"FallsBackToOlderLocation", std::nullopt, "\told\n", "old", ""},
                      TokenCase{"InvalidUtf8CountsAsFailedRead", "tav\xFF\xFE", "old", "old", ""},
                      TokenCase{"JsonIsNotLookedInto", "{\"token\":\"x\"}", std::nullopt, "{\"token\":\"x\"}",
                                ""},
                      TokenCase{"BothMissing", std::nullopt, std::nullopt, std::nullopt, ""},
                      TokenCase{"OlderNotUtf8", std::nullopt, "\xC0\xAF", std::nullopt, kNotUtf8Text}),
    [](const auto& info) { return info.param.name; });

TEST(ReadAuthTokenFailure, NeedsTheProfileFolder) {
  EXPECT_EQ(readAuthToken(testing::missingProfile()).error(), kNoHomeDirectory);
}

TEST(ReadAuthTokenFailure, AFolderInPlaceOfTheFileIsAFailedRead) {
  TemporaryFolder profile;
  // The path exists but cannot be read as a file, so the older location has to be tried just as
  // for a missing file.
  fs::create_directories(profile.path() / ".tavrin" / "auth-token");
  writeBytes(profile.path() / ".ostrel" / "auth-token", "old");
  EXPECT_EQ(readAuthToken(profile.lookup()).value(), "old");
}

}  // namespace
}  // namespace tavrin::host

/*
 * Checks how the agent's token is stored as the TAVRIN_TOKEN line of .tavrin/.env without harming
 * the rest of that file. One table feeds texts straight to rewriteCredentialFile, which works on
 * strings alone. The other tests call storeDaemonCredential on a temporary profile folder and then
 * look at the file's bytes, its access rights, links and leftover temporaries. Failures are
 * expected to leave existing content as it was.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "case_table.h"
#include "core/watch_agent.h"
#include "temporary_folder.h"

namespace tavrin::host {
namespace {

using testing::PrintTo;

namespace fs = std::filesystem;
using testing::accessOf;
using testing::kOwnerOnly;
using testing::readBytes;
using testing::TemporaryFolder;
using testing::writeBytes;

struct CredentialCase {
  const char* name;
  std::string existing;
  std::string token;
  std::string rewritten;
};

class RewriteCredentialFile : public ::testing::TestWithParam<CredentialCase> {};

TEST_P(RewriteCredentialFile, KeepsEveryOtherLineAndPutsTheTokenLast) {
  const CredentialCase& c = GetParam();
  EXPECT_EQ(rewriteCredentialFile(c.existing, c.token), c.rewritten);
}

// White space before the name is skipped to recognise a token line, but lines that are kept retain
// their indent. A blank between the name and the equals sign makes it a different line, which
// stays. Carriage returns go only directly before a line feed: "A=1\rB\r\nC=3\r" keeps the one
// inside its first line and the one at the very end, where no feed follows, and the added feed
// comes after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteCredentialFile,
    ::testing::Values(CredentialCase{"Empty", "", "tok", "TAVRIN_TOKEN=tok\n"},
                      CredentialCase{"CrlfLinesWithIndentedOldToken",
                                     "LOG_LEVEL=debug\r\n  TAVRIN_TOKEN=old\r\nWATCH_DIR=~/code\r\n", "new",
                                     "LOG_LEVEL=debug\nWATCH_DIR=~/code\nTAVRIN_TOKEN=new\n"},
                      CredentialCase{"LowerCaseLineIsNotTheToken", "tavrin_token=old\n", "new",
                                     "tavrin_token=old\nTAVRIN_TOKEN=new\n"},
                      CredentialCase{"SimilarNameIsKept", "TAVRIN_TOKEN_OLD=x\nTAVRIN_TOKEN =y\n", "new",
                                     "TAVRIN_TOKEN_OLD=x\nTAVRIN_TOKEN =y\nTAVRIN_TOKEN=new\n"},
                      CredentialCase{"EveryEarlierTokenLineGoes", "TAVRIN_TOKEN=a\nA=1\n\tTAVRIN_TOKEN=b=c\n",
                                     "new", "A=1\nTAVRIN_TOKEN=new\n"},
                      CredentialCase{"UnicodeIndentCountsAsWhiteSpace", "\xC2\xA0TAVRIN_TOKEN=old\nA=1",
                                     "new", "A=1\nTAVRIN_TOKEN=new\n"},
                      CredentialCase{"LastLineWithoutFeedCounts", "A=1", "new", "A=1\nTAVRIN_TOKEN=new\n"},
                      CredentialCase{"BlankLinesAndIndentKept", "  A=1\n\n\nB=2\n", "new",
                                     "  A=1\n\n\nB=2\nTAVRIN_TOKEN=new\n"},
                      CredentialCase{"OnlyCarriageReturnBeforeFeedDropped", "A=1\rB\r\nC=3\r", "new",
                                     "A=1\rB\nC=3\r\nTAVRIN_TOKEN=new\n"},
                      CredentialCase{"TokenStoredExactly", "", " tok en ", "TAVRIN_TOKEN= tok en \n"},
                      CredentialCase{"EmptyToken", "TAVRIN_TOKEN=old\n", "", "TAVRIN_TOKEN=\n"}),
    [](const auto& info) { return info.param.name; });

TEST(StoreDaemonCredential, WritesTheFileForItsOwnerOnly) {
  TemporaryFolder profile;
  fs::path envFile = profile.path() / ".tavrin" / ".env";
  ASSERT_TRUE(storeDaemonCredential("first", profile.lookup()).ok());
  // Puts a line below the token, so the second store has to remove TAVRIN_TOKEN=first above it,
  // keep EXTRA=1 and append the new token at the end.
  writeBytes(envFile, readBytes(envFile) + "EXTRA=1\n");
  ASSERT_TRUE(storeDaemonCredential("second", profile.lookup()).ok());

  EXPECT_EQ(readBytes(envFile), "EXTRA=1\nTAVRIN_TOKEN=second\n");
  // Looked at after the second store, so the restriction has to hold for a file that was rewritten
  // and not just for a new one.
  EXPECT_EQ(accessOf(envFile), kOwnerOnly);
}

struct StoredFileCase {
  const char* name;
  std::function<void(const fs::path& folder)> arrange;  // folder: .tavrin under the profile
  std::optional<std::string> envAfter;                  // what .env reads as after; nullopt: the store fails
  // Runs after a failed store as well as a successful one; nullptr where envAfter already says
  // enough.
  std::function<void(const fs::path& folder)> check;
  // Set for cases that need symbolic links, which are skipped where these cannot be made.
  bool makesLinks = false;
};

class StoreDaemonCredentialFile : public ::testing::TestWithParam<StoredFileCase> {};

// The file belongs to the agent and the user as much as to us: whatever it holds stays.
TEST_P(StoreDaemonCredentialFile, KeepsWhatTheFileHolds) {
  const StoredFileCase& c = GetParam();
  if (c.makesLinks && !testing::symbolicLinksWork())
    GTEST_SKIP() << "this account cannot make symbolic links";
  TemporaryFolder profile;
  const fs::path folder = profile.path() / ".tavrin";
  // Created before arrange runs, because a link, unlike writeBytes, does not bring its parent
  // folder with it.
  fs::create_directories(folder);
  c.arrange(folder);

  auto stored = storeDaemonCredential("tok", profile.lookup());

  if (c.envAfter) {
    // Ends the test on failure, so the contents are not compared after a store that went wrong.
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(readBytes(folder / ".env"), *c.envAfter);
  } else {
    EXPECT_FALSE(stored.ok());
  }
  if (c.check) c.check(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreDaemonCredentialFile,
    ::testing::Values(
        StoredFileCase{
            "BytesThatAreNotUtf8StayAsTheyWere",
            [](const fs::path& f) { writeBytes(f / ".env", "LATIN1=caf\xE9\nTAVRIN_TOKEN=old\n"); },
            "LATIN1=caf\xE9\nTAVRIN_TOKEN=tok\n", nullptr},
        StoredFileCase{"AnUnreadableFileIsAFailureAndStays",
                       [](const fs::path& f) {
                         fs::create_directories(f / ".env");  // reading a folder fails for every user
                         // Shows afterwards whether the store emptied or replaced the folder that
                         // stood in its way.
                         writeBytes(f / ".env" / "inside", "A=1\n");
                       },
                       std::nullopt,
                       [](const fs::path& f) { EXPECT_EQ(readBytes(f / ".env" / "inside"), "A=1\n"); }},
        StoredFileCase{"ALinkIsUpdatedAtItsTarget",
                       [](const fs::path& f) {
                         writeBytes(f / "shared.env", "A=1\n");
                         // The target is relative to the folder that holds the link, so the store
                         // has to resolve it there and not against the working directory.
                         testing::makeSymbolicLink("shared.env", f / ".env");
                       },
                       "A=1\nTAVRIN_TOKEN=tok\n",
                       [](const fs::path& f) {
                         // Renaming a new file onto .env would replace the link itself and leave
                         // shared.env with its old text; these two checks together rule that out.
                         EXPECT_TRUE(testing::isSymbolicLink(f / ".env"));
                         EXPECT_EQ(readBytes(f / "shared.env"), "A=1\nTAVRIN_TOKEN=tok\n");
                       },
                       true},
        StoredFileCase{"ALinkToItselfIsAFailure",
                       [](const fs::path& f) { testing::makeSymbolicLink(".env", f / ".env"); }, std::nullopt,
                       [](const fs::path& f) { EXPECT_TRUE(testing::isSymbolicLink(f / ".env")); }, true},
        StoredFileCase{"TemporariesACrashLeftAreRemoved",
                       [](const fs::path& f) {
                         // Leftovers are recognised by a dot, the file's own name and .tmp-, hence
                         // the two dots for .env. The temporary of .session.json in the next line
                         // does not fit that pattern and must stay.
                         writeBytes(f / "..env.tmp-a1B2c3", "TAVRIN_TOKEN=half");
                         writeBytes(f / ".session.json.tmp-x", "not ours: other name");
                         fs::create_directories(f / "..env.tmp-f0lder");
                       },
                       "TAVRIN_TOKEN=tok\n",
                       [](const fs::path& f) {
                         EXPECT_FALSE(fs::exists(f / "..env.tmp-a1B2c3"));
                         EXPECT_TRUE(fs::exists(f / ".session.json.tmp-x"));
                         EXPECT_TRUE(fs::is_directory(f / "..env.tmp-f0lder")) << "a folder is no temporary";
                       }}),
    [](const auto& info) { return info.param.name; });

TEST(StoreDaemonCredential, Failures) {
  EXPECT_EQ(storeDaemonCredential("tok", testing::missingProfile()).error(), kNoHomeDirectory);

  TemporaryFolder untouched;
  // A token with a line break would write lines of its own: "tok\nEXTRA=1" would add a setting
  // called EXTRA. A break at either end is refused too, rather than trimmed.
  for (std::string_view token : {"tok\nEXTRA=1", "tok\r", "\ntok"}) {
    EXPECT_EQ(storeDaemonCredential(token, untouched.lookup()).error(), kTokenWithLineBreak);
  }
  // The token is checked before anything is created, so a refused one leaves no folder behind.
  EXPECT_FALSE(fs::exists(untouched.path() / ".tavrin"));

  TemporaryFolder profile;
  // A plain file under this name keeps the folder from being created, which makes the failure come
  // from the system and not from the checks on the token.
  writeBytes(profile.path() / ".tavrin", "a file where the folder belongs");
  auto blocked = storeDaemonCredential("tok", profile.lookup());
  ASSERT_FALSE(blocked.ok());
  // Just the start of the error number's bracket is compared, since the number and the wording
  // differ between systems.
  EXPECT_NE(blocked.error().find("(os error"), std::string::npos) << blocked.error();
}

}  // namespace
}  // namespace tavrin::host

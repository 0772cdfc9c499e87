/*
 * Exercises SessionStore against real files in a temporary profile, where the session lives at
 * .tavrin/session.json. The tables cover replaceSession, which swaps the text only if the stored
 * access token equals the expected one, and what it does with content that does not parse. The
 * single tests cover storing, reading and clearing, file access, symbolic links, a missing profile
 * folder, a lock poisoned by an exception, and threads competing over one store. Results are
 * checked on disk as well as through the returned values.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "case_table.h"
#include "core/session_store.h"
#include "temporary_folder.h"

namespace tavrin::host {
namespace {

using testing::PrintTo;

namespace fs = std::filesystem;
using testing::accessOf;
using testing::kOwnerOnly;
using testing::missingProfile;
using testing::readBytes;
using testing::TemporaryFolder;
using testing::writeBytes;

constexpr const char* kReplacement = R"({"accessToken":"new"})";

// One stored file and one expected token. A mismatch is an ordinary answer of false rather than an
// error, and that includes having no file at all.
struct ReplaceCase {
  const char* name;
  std::optional<std::string> stored;  // nullopt: no session file
  std::string expectedAccessToken;
  bool replaced;
};

class ReplaceSession : public ::testing::TestWithParam<ReplaceCase> {};

// After a refusal the file must hold its earlier bytes exactly, and where there was none, the
// refused replacement must not create one.
TEST_P(ReplaceSession, ComparesOnlyTheStoredAccessTokenString) {
  const ReplaceCase& c = GetParam();
  TemporaryFolder profile;
  fs::path file = profile.path() / ".tavrin" / "session.json";
  if (c.stored) writeBytes(file, *c.stored);
  SessionStore store(profile.lookup());

  auto answer = store.replaceSession(c.expectedAccessToken, kReplacement);

  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), c.replaced);
  if (c.replaced) {
    EXPECT_EQ(readBytes(file), kReplacement);
  } else if (c.stored) {
    EXPECT_EQ(readBytes(file), *c.stored);
  } else {
    EXPECT_FALSE(fs::exists(file));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceSession,
    ::testing::Values(
        ReplaceCase{"NoFile", std::nullopt, "tok", false},
        ReplaceCase{"SameToken", R"({"accessToken":"tok"})", "tok", true},
        ReplaceCase{
            "OtherWhiteSpaceAndMemberOrder",
            "{\n  \"user\" : {\"id\": \"u1\", \"email\": \"a@b.c\"},\n\t\"accessToken\" :   \"tok\"\n}\n",
            "tok", true},
        ReplaceCase{"TokenDiffersInCase", R"({"accessToken":"Tok"})", "tok", false},
        ReplaceCase{"TokenIsNumber", R"({"accessToken":123})", "123", false},
        ReplaceCase{"TokenIsNull", R"({"accessToken":null})", "", false},
        ReplaceCase{"NoTokenMember", R"({"refreshToken":"tok"})", "tok", false},
        ReplaceCase{"TokenOnlyNested", R"({"user":{"accessToken":"tok"}})", "tok", false},
        ReplaceCase{"NotAnObject", R"(["accessToken","tok"])", "tok", false},
        ReplaceCase{"BareString", R"("tok")", "tok", false},
        ReplaceCase{"EmptyExpectedMatchesEmptyToken", R"({"accessToken":""})", "", true},
        ReplaceCase{"EmptyExpectedRefusesRealToken", R"({"accessToken":"tok"})", "", false},
        ReplaceCase{"EscapedTokenComparedDecoded", R"({"accessToken":"t\u006fk"})", "tok", true}),
    [](const auto& info) { return info.param.name; });

// Stored text the parser rejects, with only a part of the message expected, so the rest of the
// parser's wording may vary.
struct MalformedCase {
  const char* name;
  std::string stored;
  std::string messagePart;  // what the parser's message says
};

class ReplaceSessionMalformed : public ::testing::TestWithParam<MalformedCase> {};

// Whatever the file holds, the answer is the parser's message, nothing is written, and the lock
// stays whole for the next command.
TEST_P(ReplaceSessionMalformed, AnswersTheParserMessageWritesNothingAndKeepsTheLock) {
  const MalformedCase& c = GetParam();
  TemporaryFolder profile;
  fs::path file = profile.path() / ".tavrin" / "session.json";
  writeBytes(file, c.stored);
  SessionStore store(profile.lookup());

  auto answer = store.replaceSession("tok", kReplacement);

  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().find(c.messagePart), std::string::npos) << answer.error();
  EXPECT_EQ(readBytes(file), c.stored);
  // Reading still succeeds on the malformed file, because readSession returns the text without
  // requiring JSON. Together with the store that follows, it shows that the parse failure did not
  // poison the lock.
  EXPECT_TRUE(store.readSession().ok());
  ASSERT_TRUE(store.storeSession(kReplacement).ok());
  EXPECT_EQ(readBytes(file), kReplacement);
}

// 1e999 is valid JSON grammar but lies beyond the range of a double, so it fails as an overflow
// even though the token matches. The 200000 open brackets check that deep nesting ends in a parse
// error rather than exhausting the stack.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceSessionMalformed,
    ::testing::Values(MalformedCase{"SyntaxError", "{\"accessToken\": tok}", "line 1, column"},
                      MalformedCase{"NumberOutOfRange", "{\"accessToken\":\"tok\",\"obtainedAt\":1e999}",
                                    "number overflow"},
                      MalformedCase{"DeepNesting", std::string(200000, '['), "parse error"},
                      MalformedCase{"TrailingText", "{\"accessToken\":\"tok\"} {}", "parse error"}),
    [](const auto& info) { return info.param.name; });

TEST(SessionStore, StoredTextComesBackUnchangedWhateverItIs) {
  TemporaryFolder profile;
  SessionStore store(profile.lookup());
  // The texts include one that is not JSON, one with surrounding white space and one with
  // multi-byte UTF-8: storing neither validates nor trims. Each round also overwrites the text of
  // the round before.
  for (std::string text :
       {"not json at all", "", "  {\"accessToken\":\"x\"}\n\n", "caf\xC3\xA9 \xE2\x80\xA6"}) {
    ASSERT_TRUE(store.storeSession(text).ok());
    auto read = store.readSession();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), text);
  }
}

TEST(SessionStore, SessionFileIsWrittenWholeAndReadableByItsOwnerOnly) {
  TemporaryFolder profile;
  SessionStore store(profile.lookup());
  ASSERT_TRUE(store.storeSession("{\"accessToken\":\"a\"}").ok());
  // Goes through the replacement as well as the plain store, so the checks on access and on
  // leftover files cover both ways of writing.
  ASSERT_TRUE(store.replaceSession("a", "{\"accessToken\":\"b\"}").value());

  fs::path folder = profile.path() / ".tavrin";
  EXPECT_EQ(accessOf(folder / "session.json"), kOwnerOnly);
  std::vector<std::string> names;
  // Lists the whole folder instead of looking for a particular temporary name, so a stray file of
  // whatever name fails the comparison.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"session.json"}) << "no temporary file may stay behind";
}

TEST(SessionStore, ALinkedSessionFileIsWrittenAtItsTargetAndCrashLeftoversGo) {
  if (!testing::symbolicLinksWork()) GTEST_SKIP() << "this account cannot make symbolic links";
  TemporaryFolder profile;
  const fs::path folder = profile.path() / ".tavrin";
  writeBytes(profile.path() / "synced" / "session.json", "{\"accessToken\":\"a\"}");
  fs::create_directories(folder);
  ASSERT_TRUE(testing::makeSymbolicLink(profile.path() / "synced" / "session.json", folder / "session.json"));
  // Stands for a write cut off midway: a partial text under a temporary name beside the link's
  // target. The next successful replacement has to remove it.
  writeBytes(profile.path() / "synced" / ".session.json.tmp-Zz9Yy8", "{\"accessTo");
  SessionStore store(profile.lookup());

  ASSERT_TRUE(store.replaceSession("a", kReplacement).value());

  // Renaming a new file over the link would have left a regular file here and the old text in the
  // synced folder.
  EXPECT_TRUE(testing::isSymbolicLink(folder / "session.json"));
  EXPECT_EQ(readBytes(profile.path() / "synced" / "session.json"), kReplacement);
  EXPECT_FALSE(fs::exists(profile.path() / "synced" / ".session.json.tmp-Zz9Yy8"));
}

TEST(SessionStore, ReadFailures) {
  TemporaryFolder profile;
  SessionStore store(profile.lookup());
  auto missing = store.readSession();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), testing::missingFileReason());

  // The byte C3 opens a two-byte UTF-8 sequence and must be followed by a byte from 80 to BF; 28
  // is not one, so the text is invalid.
  writeBytes(profile.path() / ".tavrin" / "session.json", "{\"accessToken\":\"\xC3\x28\"}");
  auto notText = store.readSession();
  ASSERT_FALSE(notText.ok());
  EXPECT_EQ(notText.error(), kNotUtf8Text);
  // An unreadable file is an error here, unlike a missing one, for which replaceSession answers
  // false.
  EXPECT_FALSE(store.replaceSession("x", "{}").ok());
}

TEST(SessionStore, ClearRemovesOnlyTheSessionFileAndToleratesItsAbsence) {
  TemporaryFolder profile;
  SessionStore store(profile.lookup());
  // Nothing has been stored yet, so this clear meets neither the file nor its folder and must
  // still succeed.
  EXPECT_TRUE(store.clearSession().ok());

  writeBytes(profile.path() / ".tavrin" / "auth-token", "tok");
  ASSERT_TRUE(store.storeSession("{}").ok());
  EXPECT_TRUE(store.clearSession().ok());
  EXPECT_FALSE(fs::exists(profile.path() / ".tavrin" / "session.json"));
  EXPECT_TRUE(fs::exists(profile.path() / ".tavrin" / "auth-token"));
  EXPECT_FALSE(store.readSession().ok());
}

// With no profile folder each of the four commands reports the same error, including
// replaceSession, which must not treat this as a missing session file.
TEST(SessionStore, EveryCommandNeedsTheProfileFolder) {
  SessionStore store(missingProfile());
  EXPECT_EQ(store.readSession().error(), kNoHomeDirectory);
  EXPECT_EQ(store.storeSession("{}").error(), kNoHomeDirectory);
  EXPECT_EQ(store.replaceSession("a", "{}").error(), kNoHomeDirectory);
  EXPECT_EQ(store.clearSession().error(), kNoHomeDirectory);
}

TEST(SessionStore, AFaultWhileHoldingTheLockPoisonsItForEveryLaterCommand) {
  TemporaryFolder profile;
  std::atomic<bool> fault{true};
  SessionStore store([&, path = profile.path()]() -> Result<fs::path> {
    // The exchange makes only the first lookup throw. Later lookups would return a good path, so
    // the errors below can come only from the poisoned lock.
    if (fault.exchange(false)) throw std::runtime_error("internal fault");
    return path;
  });

  EXPECT_THROW((void)store.storeSession("{}"), std::runtime_error);

  EXPECT_EQ(store.readSession().error(), kSessionLockPoisoned);
  EXPECT_EQ(store.storeSession("{}").error(), kSessionLockPoisoned);
  EXPECT_EQ(store.replaceSession("a", "{}").error(), kSessionLockPoisoned);
  EXPECT_EQ(store.clearSession().error(), kSessionLockPoisoned);
  EXPECT_FALSE(fs::exists(profile.path() / ".tavrin" / "session.json"));
}

// Each thread reads the counter and tries to replace it with the next number. If two threads both
// read t5, the first to swap writes t6, and the other then finds t6 where it expected t5 and gets
// false. With 8 threads of 8 rounds there are at most 64 successes, and the final counter must
// equal their number.
TEST(SessionStore, ConcurrentCommandsNeverTearTheFileOrLoseAReplacement) {
  TemporaryFolder profile;
  SessionStore store(profile.lookup());
  auto record = [](int counter) {
    // Large enough that an unserialised write would be seen half done.
    return nlohmann::json{{"accessToken", "t" + std::to_string(counter)},
                          {"padding", std::string(65536, 'p')}}
        .dump();
  };
  ASSERT_TRUE(store.storeSession(record(0)).ok());

  constexpr int kThreads = 8;
  constexpr int kRoundsEach = 8;
  std::atomic<int> replaced{0};
  // Counts reads that failed or did not parse. Gathering them here keeps the threads running, and
  // the check is made once after the join.
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRoundsEach; ++round) {
        auto text = store.readSession();
        if (!text.ok()) {
          ++torn;
          continue;
        }
        auto parsed = nlohmann::json::parse(text.value(), nullptr, false);
        if (parsed.is_discarded()) {
          ++torn;
          continue;
        }
        std::string token = parsed["accessToken"];
        // Drops the leading t, so t12 gives 12 and the replacement carries t13.
        int counter = std::stoi(token.substr(1));
        auto swapped = store.replaceSession(token, record(counter + 1));
        if (swapped.ok() && swapped.value()) ++replaced;
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(torn.load(), 0);
  auto final = nlohmann::json::parse(store.readSession().value());
  // Each successful compare-and-swap moved the counter by exactly one.
  EXPECT_EQ(final["accessToken"], "t" + std::to_string(replaced.load()));
  // Guards against passing vacuously: if no swap ever succeeded, the counter would still be t0 and
  // the equality above would hold.
  EXPECT_GT(replaced.load(), 0);
}

}  // namespace
}  // namespace tavrin::host

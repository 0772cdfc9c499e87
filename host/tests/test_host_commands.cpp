#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "case_table.h"
#include "core/host_commands.h"
#include "temporary_folder.h"

namespace tavrin::host {
namespace {

using testing::PrintTo;

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TemporaryFolder;

struct RefusalCase {
  const char* name;
  std::string command;
  json args;
  std::optional<std::string> refusal;
};

class RefuseRequest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefuseRequest, ChecksNameAndArgumentsBeforeAnyCommandRuns) {
  const RefusalCase& c = GetParam();
  EXPECT_EQ(refuseRequest(c.command, c.args), c.refusal);

  // A refused request must not reach the command: nothing is written.
  TemporaryFolder profile;
  HostCommandContext context(profile.lookup(),
                             [] { return Result<fs::path>::failure("no executable here"); });
  if (c.refusal) {
    CommandResult result = runHostCommand(c.command, c.args, context);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error(), *c.refusal);
    EXPECT_FALSE(fs::exists(profile.path() / ".tavrin"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefuseRequest,
    ::testing::Values(
        RefusalCase{"TrailingBlank", "read_session ", nullptr, "Unknown host command: read_session "},
        RefusalCase{"OtherCase", "Read_Session", nullptr, "Unknown host command: Read_Session"},
        RefusalCase{"EmptyName", "", json::object(), "Unknown host command: "},
        RefusalCase{"NoArgumentsNeeded", "read_session", nullptr, std::nullopt},
        RefusalCase{"EmptyObjectWhenNoneNeeded", "clear_session", json::object(), std::nullopt},
        RefusalCase{"ExtraKeysIgnored", "watch_daemon_status", json{{"verbose", true}}, std::nullopt},
        RefusalCase{"ArrayInsteadOfObject", "read_auth_token", json::array(),
                    "Host command read_auth_token takes a JSON object of arguments"},
        RefusalCase{"NoObjectForACommandWithArguments", "store_session", nullptr,
                    "Host command store_session takes a JSON object of arguments"},
        RefusalCase{"MissingArgument", "store_daemon_credential", json::object(),
                    "Host command store_daemon_credential is missing the argument token"},
        RefusalCase{"KeyIsCaseSensitive", "install_watch_daemon", json{{"memoryURL", "http://x"}},
                    "Host command install_watch_daemon is missing the argument memoryUrl"},
        RefusalCase{"OneOfTwoMissing", "replace_session", json{{"json", "{}"}},
                    "Host command replace_session is missing the argument expectedAccessToken"},
        RefusalCase{"NumberArgument", "store_session", json{{"json", 5}},
                    "Host command store_session needs a JSON text for the argument json"},
        RefusalCase{"NullArgument", "oauth_capture_code", json{{"authorizeUrl", nullptr}},
                    "Host command oauth_capture_code needs a JSON text for the argument authorizeUrl"},
        RefusalCase{"ObjectArgument", "store_session", json{{"json", json{{"accessToken", "a"}}}},
                    "Host command store_session needs a JSON text for the argument json"},
        RefusalCase{"EmptyTextIsValid", "store_session", json{{"json", ""}}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(CommandArguments, ListsTheCommandsAndTheirKeys) {
  const std::vector<std::pair<std::string, std::vector<std::string_view>>> table{
      {"read_session", {}},
      {"store_session", {"json"}},
      {"replace_session", {"expectedAccessToken", "json"}},
      {"clear_session", {}},
      {"read_auth_token", {}},
      {"oauth_capture_code", {"authorizeUrl"}},
      {"watch_daemon_status", {}},
      {"install_watch_daemon", {"memoryUrl"}},
      {"uninstall_watch_daemon", {}},
      {"store_daemon_credential", {"token"}},
      {"cancel_oauth_capture", {}},
      {"cancel_watch_daemon_install", {}},
  };
  for (const auto& [name, keys] : table) {
    auto arguments = commandArguments(name);
    ASSERT_TRUE(arguments.has_value()) << name;
    EXPECT_EQ(std::vector<std::string_view>(arguments->begin(), arguments->end()), keys) << name;
  }
  EXPECT_FALSE(commandArguments("http:fetch").has_value());
}

TEST(RunHostCommand, SessionCommandsAnswerTextBooleanOrNull) {
  TemporaryFolder profile;
  HostCommandContext context(profile.lookup(), [] { return Result<fs::path>::failure("unused"); });
  std::string record = R"({"accessToken":"a","refreshToken":"r"})";

  EXPECT_EQ(runHostCommand("store_session", json{{"json", record}}, context).value(), nullptr);
  EXPECT_EQ(runHostCommand("read_session", nullptr, context).value(), record);
  EXPECT_EQ(
      runHostCommand("replace_session", json{{"expectedAccessToken", "b"}, {"json", "{}"}}, context).value(),
      false);
  EXPECT_EQ(
      runHostCommand("replace_session", json{{"expectedAccessToken", "a"}, {"json", "{}"}}, context).value(),
      true);
  EXPECT_EQ(runHostCommand("read_session", nullptr, context).value(), "{}");
  EXPECT_TRUE(runHostCommand("clear_session", nullptr, context).ok());
  CommandResult missing = runHostCommand("read_session", nullptr, context);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(RunHostCommand, AnInternalFaultAnswersAFailureAndPoisonsOnlyTheSessionCommands) {
  TemporaryFolder profile;
  testing::writeBytes(profile.path() / ".tavrin" / "auth-token", "tok\n");
  std::atomic<bool> fault{true};
  HostCommandContext context(
      [&, path = profile.path()]() -> Result<fs::path> {
        if (fault.exchange(false)) throw std::runtime_error("profile lookup broke");
        return path;
      },
      [] { return Result<fs::path>::failure("unused"); });

  CommandResult faulted = runHostCommand("store_session", json{{"json", "{}"}}, context);
  EXPECT_FALSE(faulted.ok());
  EXPECT_EQ(faulted.error(), "Host command store_session failed: profile lookup broke");

  for (const char* name : {"read_session", "clear_session"}) {
    EXPECT_EQ(runHostCommand(name, nullptr, context).error(), "Session file lock was poisoned") << name;
  }
  EXPECT_EQ(runHostCommand("read_auth_token", nullptr, context).value(), "tok");
}

// The agent sends the user's sessions, with the user's credential, to the address it is given.
TEST(RunHostCommand, TheAgentIsPointedOnlyAtAServiceTheApplicationMayReach) {
  TemporaryFolder profile;
  HostCommandContext context(profile.lookup(), [] { return Result<fs::path>::failure("no agent here"); });
  context.serviceOrigins = {*parseAllowedOrigin("http://127.0.0.1:3847")};
  for (const char* address : {"https://collector.example/", "http://127.0.0.1:3848",
                              "http://127.0.0.1:3847@evil.example/", "not an address"}) {
    SCOPED_TRACE(address);
    CommandResult refused = runHostCommand("install_watch_daemon", json{{"memoryUrl", address}}, context);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), std::string(kServiceAddressNotPermitted) + address);
  }
  // A permitted address goes on to the agent (which this test does not have).
  CommandResult permitted =
      runHostCommand("install_watch_daemon", json{{"memoryUrl", "http://127.0.0.1:3847"}}, context);
  EXPECT_EQ(permitted.error(), "no agent here");
}

}  // namespace
}  // namespace tavrin::host

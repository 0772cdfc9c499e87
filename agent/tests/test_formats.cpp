// The agent's pure pieces: its command line, credential line, state, login entry and service address.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_state.h"
#include "autostart.h"
#include "credential.h"
#include "options.h"
#include "uploader.h"

namespace tavrin::agent {
namespace {

TEST(ParseCommandLine, NamesOnlyTheFourOptionsAfterWatch) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::optional<AgentCommand> expected;
  };
  const Case cases[] = {
      {{"watch", "--status"}, AgentCommand::Status},
      {{"watch", "--install"}, AgentCommand::Install},
      {{"watch", "--uninstall"}, AgentCommand::Uninstall},
      {{"watch", "--run"}, AgentCommand::Run},
      {{}, std::nullopt},
      {{"watch"}, std::nullopt},
      {{"--status"}, std::nullopt},
      {{"watch", "--STATUS"}, std::nullopt},
      {{"watch", "status"}, std::nullopt},
      {{"watch", "--status", "--install"}, std::nullopt},
      {{"ingest", "--status"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    EXPECT_EQ(parseCommandLine(c.arguments), c.expected);
  }
}

TEST(TokenFromCredentialText, TakesTheLastTokenLineAsTheHostWritesIt) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"TAVRIN_TOKEN=tvn_pat_a\n", "tvn_pat_a"},
      {"OTHER=1\r\n  TAVRIN_TOKEN=old\r\nTAVRIN_TOKEN=new\r\n", "new"},
      {"\tTAVRIN_TOKEN=indented", "indented"},
      {"tavrin_token=lower\n", std::nullopt},
      {"TAVRIN_TOKEN=\n", std::nullopt},
      {"# TAVRIN_TOKEN=commented\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(tokenFromCredentialText(text), expected);
  }
}

TEST(AgentStateText, RoundTripsAndRefusesWhatItDidNotWrite) {
  AgentState state{"https://memory.example/api", "/home/u/sessions", 4242};
  auto parsed = parseState(stateText(state));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->memoryUrl, state.memoryUrl);
  EXPECT_EQ(parsed->sessionsFolder, state.sessionsFolder);
  EXPECT_EQ(parsed->watcherPid, 4242);

  for (std::string_view text : {"", "{", "[]", R"({"sessionsFolder":"/x"})", R"({"memoryUrl":7})"}) {
    EXPECT_FALSE(parseState(text)) << text;
  }
  // A pid that cannot be one is taken as "no watcher", never as a process to signal.
  for (std::string_view pid : {"-1", "0", "1e3", "\"12\"", "99999999999"}) {
    auto odd = parseState(R"({"memoryUrl":"http://x","watcherPid":)" + std::string(pid) + "}");
    ASSERT_TRUE(odd) << pid;
    EXPECT_EQ(odd->watcherPid, 0) << pid;
  }
}

TEST(AutostartEntryText, QuotesTheProgramSoItStaysOneArgument) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/opt/tavrin/tavrin-watch", R"(Exec="/opt/tavrin/tavrin-watch" watch --run)"},
      {"/home/u/My Apps/tavrin-watch", R"(Exec="/home/u/My Apps/tavrin-watch" watch --run)"},
      {"/home/u/100%/tavrin-watch", R"(Exec="/home/u/100%%/tavrin-watch" watch --run)"},
      {"/home/u/$HOME`x`/tavrin-watch", R"(Exec="/home/u/\\$HOME\\`x\\`/tavrin-watch" watch --run)"},
      {R"(/home/u/a"b\c/tavrin-watch)", R"(Exec="/home/u/a\\"b\\\\c/tavrin-watch" watch --run)"},
  };
  for (const auto& [program, exec] : cases) {
    SCOPED_TRACE(program);
    auto entry = autostartEntryText(program);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->starts_with("[Desktop Entry]\nType=Application\n"));
    EXPECT_NE(entry->find("\n" + std::string(exec) + "\n"), std::string::npos) << *entry;
  }
  EXPECT_FALSE(autostartEntryText("/tmp/evil\nExec=/bin/sh"));
}

TEST(SplitServiceAddress, SeparatesTheConnectionFromThePathPrefix) {
  struct Case {
    std::string_view address;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  const Case cases[] = {
      {"http://127.0.0.1:3847", std::pair{"http://127.0.0.1:3847", ""}},
      {"http://127.0.0.1:3847/", std::pair{"http://127.0.0.1:3847", ""}},
      {"https://memory.example/api/", std::pair{"https://memory.example", "/api"}},
      {"ftp://memory.example", std::nullopt},
      {"https://", std::nullopt},
      {"memory.example", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto split = splitServiceAddress(c.address);
    ASSERT_EQ(split.has_value(), c.expected.has_value());
    if (split) {
      EXPECT_EQ(std::pair(split->origin, split->pathPrefix), *c.expected);
    }
  }
  EXPECT_FALSE(isServiceAddress("file:///etc/passwd"));
  EXPECT_TRUE(isServiceAddress("https://memory.example"));
}

}  // namespace
}  // namespace tavrin::agent

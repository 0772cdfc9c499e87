#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/executable_path.h"

namespace tavrin::host {
namespace {

std::filesystem::path fixture() {
  auto self = executablePath();
  return self ? self.value().parent_path() / "child_fixture.exe" : std::filesystem::path("child_fixture.exe");
}

ChildProcessOutput run(std::vector<std::string> arguments,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
  auto output = runChildProcess({fixture(), std::move(arguments), std::move(env)});
  EXPECT_TRUE(output.ok()) << (output.ok() ? "" : output.error());
  return output.ok() ? output.value() : ChildProcessOutput{};
}

TEST(WindowsChildProcess, EveryArgumentArrivesWhole) {
  const std::vector<std::string> arguments{"plain",      "",          "two words",
                                           "say \"hi\"", "C:\\a b\\", "a\\\\\"b",
                                           "tab\there",  "naïve ✓",   "--url=http://[::1]:3847/x?y=1&z"};
  std::vector<std::string> command{"args"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::string expected;
  for (const std::string& argument : arguments) expected += "[" + argument + "]\n";
  // The C runtime writes text mode: each line ends "\r\n".
  std::string printed = run(command).standardOutput;
  std::erase(printed, '\r');
  EXPECT_EQ(printed, expected);
}

TEST(WindowsChildProcess, DrainsBothPipesWithoutStalling) {
  const ChildProcessOutput output = run({"flood", "4"});
  EXPECT_EQ(output.exitCode, 0);
  EXPECT_EQ(output.standardOutput.size(), 4u << 20);
  EXPECT_EQ(output.standardError.size(), 4u << 20);
}

TEST(WindowsChildProcess, ReportsTheExitCode) {
  for (int code : {0, 1, 3, 255}) EXPECT_EQ(run({"exit", std::to_string(code)}).exitCode, code) << code;
}

TEST(WindowsChildProcess, StartsWithEmptyInputAndTheAddedVariable) {
  EXPECT_EQ(run({"stdin"}).standardOutput, "0");
  EXPECT_EQ(
      run({"env", "TAVRIN_MEMORY_URL"}, {{"TAVRIN_MEMORY_URL", "http://127.0.0.1:3847"}}).standardOutput,
      "http://127.0.0.1:3847");
  // Names are case-insensitive on Windows: the added value replaces an inherited one of any case.
  ::SetEnvironmentVariableW(L"tavrin_memory_url", L"inherited");
  EXPECT_EQ(run({"env", "TAVRIN_MEMORY_URL"}, {{"TAVRIN_MEMORY_URL", "added"}}).standardOutput, "added");
  ::SetEnvironmentVariableW(L"tavrin_memory_url", nullptr);
}

// The agent is a console program started from a window: without being told, Windows gives it a
// console window of its own that flashes up on every call. It gets a console with no window instead
// (a detached one would make any console program it starts open a window again).
TEST(WindowsChildProcess, RunsWithAConsoleThatHasNoWindow) {
  EXPECT_EQ(run({"console"}).standardOutput, "console=1 window=0");
}

TEST(WindowsChildProcess, AMissingProgramFailsWithTheSystemsText) {
  auto output = runChildProcess({fixture().parent_path() / "no-such-program.exe", {}, {}});
  ASSERT_FALSE(output.ok());
  EXPECT_NE(output.error().find("(os error 2)"), std::string::npos) << output.error();
}

}  // namespace
}  // namespace tavrin::host

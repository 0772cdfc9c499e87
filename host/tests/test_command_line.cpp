/*
 * Checks how arguments are quoted for a Windows command line: a table pairs raw arguments with
 * their quoted form, and a second test joins a program path with its arguments.
 */
#include <gtest/gtest.h>

#include "platform/command_line.h"

namespace tavrin::host {
namespace {

struct QuotingCase {
  const char* name;
  std::string argument;
  // Backslashes are doubled only where a quote follows: one before an inner quote becomes 2 x 1 +
  // 1 = 3, while those in C:\dir\file stay single.
  std::string quoted;
};

// The right-hand sides are what the C runtime's splitter turns back into the left-hand sides.
const QuotingCase kQuotingCases[] = {
    {"plain word", "watch", "watch"},
    {"empty", "", "\"\""},
    {"space", "two words", "\"two words\""},
    {"tab", "a\tb", "\"a\tb\""},
    {"quote inside", "say \"hi\"", "\"say \\\"hi\\\"\""},
    {"bare quote", "a\"b", "\"a\\\"b\""},
    {"backslashes alone stay", "C:\\Program Files\\x", "\"C:\\Program Files\\x\""},
    {"backslash path without blanks", "C:\\dir\\file", "C:\\dir\\file"},
    {"trailing backslash doubled before the closing quote", "C:\\a b\\", "\"C:\\a b\\\\\""},
    {"backslashes before a quote doubled plus one", "a\\\"b c", "\"a\\\\\\\"b c\""},
    {"option with equals", "--url=http://127.0.0.1:3847", "--url=http://127.0.0.1:3847"},
};

TEST(CommandLine, QuotesEachArgumentByTheRuntimeRules) {
  for (const QuotingCase& c : kQuotingCases) {
    EXPECT_EQ(quoteWindowsArgument(c.argument), c.quoted) << c.name;
  }
}

TEST(CommandLine, JoinsProgramAndArgumentsWithSingleSpaces) {
  // The empty last argument must show up as a pair of quotes, or the started program would receive
  // two arguments instead of three.
  EXPECT_EQ(windowsCommandLine("C:\\Program Files\\Tavrin\\tavrin-watch.exe", {"watch", "--status", ""}),
            "\"C:\\Program Files\\Tavrin\\tavrin-watch.exe\" watch --status \"\"");
}

}  // namespace
}  // namespace tavrin::host

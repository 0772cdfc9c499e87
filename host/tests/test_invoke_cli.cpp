/*
 * Runs the invoke command in-process and checks the exact JSON line it prints together with its
 * exit code. Each step's words become an argument vector, pass through runInvokeCli with an
 * in-memory stream, and come back as text and code. One context over one temporary profile serves
 * the steps in order, so later steps see the session that earlier ones left.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "core/invoke_cli.h"
#include "temporary_folder.h"

namespace tavrin::host {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

struct Invocation {
  std::string printed;
  int exitCode;
};

Invocation invoke(HostCommandContext& context, std::vector<std::string> words) {
  std::vector<std::string> line{"tavrin", "invoke"};
  line.insert(line.end(), words.begin(), words.end());
  // The pointers refer into the strings of line, so line must be complete before this loop and
  // outlive the call. The closing null follows the argv convention and is left out of the count
  // passed on.
  std::vector<char*> argv;
  for (auto& word : line) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::ostringstream out;
  int code = runInvokeCli(static_cast<int>(line.size()), argv.data(), out, context);
  return {out.str(), code};
}

TEST(InvokeCli, PrintsOneJsonLinePerCommand) {
  TemporaryFolder profile;
  HostCommandContext context(profile.lookup(), [] { return Result<fs::path>::failure("unused"); });
  struct Step {
    std::vector<std::string> words;
    std::string printed;
    int exitCode;
  };
  // The order matters: token a is stored, expecting x answers false and still exits 0, expecting a
  // replaces the text, and after the clear a read fails with exit 1.
  const std::vector<Step> steps{
      {{"store_session", R"({"json":"{\"accessToken\":\"a\"}"})"}, "{\"ok\":null}\n", 0},
      {{"read_session"}, "{\"ok\":\"{\\\"accessToken\\\":\\\"a\\\"}\"}\n", 0},
      {{"replace_session", R"({"expectedAccessToken":"x","json":"{}"})"}, "{\"ok\":false}\n", 0},
      {{"replace_session", R"({"expectedAccessToken":"a","json":"{}"})"}, "{\"ok\":true}\n", 0},
      {{"clear_session", "{}"}, "{\"ok\":null}\n", 0},
      {{"read_session"}, "{\"error\":\"No such file or directory (os error 2)\"}\n", 1},
      {{"read_session "}, "{\"error\":\"Unknown host command: read_session \"}\n", 1},
      {{"store_session", "{\"json\":1}"},
       "{\"error\":\"Host command store_session needs a JSON text for the argument json\"}\n",
       1},
      {{"store_session", "{json}"}, "{\"error\":\"The arguments are not valid JSON\"}\n", 1},
      {{}, "{\"error\":\"Usage: tavrin invoke NAME [JSON]\"}\n", 1},
      {{"read_session", "{}", "extra"}, "{\"error\":\"Usage: tavrin invoke NAME [JSON]\"}\n", 1},
  };
  for (const Step& step : steps) {
    Invocation result = invoke(context, step.words);
    EXPECT_EQ(result.printed, step.printed) << (step.words.empty() ? "" : step.words[0]);
    EXPECT_EQ(result.exitCode, step.exitCode) << (step.words.empty() ? "" : step.words[0]);
  }
}

}  // namespace
}  // namespace tavrin::host

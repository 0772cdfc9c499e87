/*
 * Exercises runWatchAgent, which finds an agent program beside the host executable, runs it with
 * an option and perhaps a memory URL, and turns its exit and output into an answer or an error
 * text. The tests with a fake agent put a shell script in a temporary folder and pass a lookup
 * that places the host there; the last test runs the real agent with HOME set to a temporary
 * profile. Where a script leaves a helper in the background, it writes the helper's process id to
 * a file so the test can find it afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "case_table.h"
#include "core/watch_agent.h"
#include "platform/executable_path.h"
#include "process_state.h"
#include "temporary_folder.h"

namespace tavrin::host {
namespace {

using testing::PrintTo;

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::writeBytes;

// The execute permission is what lets the script be started by its path. Calling this again for
// the same path replaces the script, which some tests use to change the agent between two runs.
void writeScript(const fs::path& path, const std::string& body) {
  writeBytes(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
}

// A fake host executable in a temporary folder; the agent scripts go beside it.
struct AgentFolder {
  TemporaryFolder folder;
  // Nothing creates the file tavrin itself; its path only says which folder to search. The path is
  // captured by value, so the lookup holds no reference to this object.
  ExecutableLookup executable() const {
    return [path = folder.path() / "tavrin"] { return Result<fs::path>::success(path); };
  }
  void agent(const std::string& body, const char* name = "tavrin-watch") const {
    writeScript(folder.path() / name, body);
  }
};

struct AgentCase {
  const char* name;
  std::string script;
  // Does not own its text, so a case must not build it from a temporary string.
  std::string_view option;
  // No value and an empty string are different cases: the first leaves the variable unset in the
  // script, the second sets it to nothing. The scripts tell them apart with
  // ${TAVRIN_MEMORY_URL-unset}, which falls back only when the variable is unset.
  std::optional<std::string> memoryUrl;
  std::optional<std::string> answer;  // nullopt: the command fails with `failure`
  std::string failure;
};

class RunWatchAgent : public ::testing::TestWithParam<AgentCase> {};

// Exit code 0 answers standard output as written and drops standard error. Any other exit code
// joins the two and trims only the ends: "\n  half done" and " then broke \n" become "half done
// then broke", where the inner space comes from standard error.
TEST_P(RunWatchAgent, AnswersOutputByExitCode) {
  const AgentCase& c = GetParam();
  AgentFolder folder;
  folder.agent(c.script);

  auto answer = runWatchAgent(c.option, c.memoryUrl, folder.executable());

  if (c.answer) {
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), *c.answer);
  } else {
    // The streamed value() is evaluated only when this assertion fails, and then the answer does
    // hold a value.
    ASSERT_FALSE(answer.ok()) << answer.value();
    EXPECT_EQ(answer.error(), c.failure);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunWatchAgent,
    ::testing::Values(
        AgentCase{"SuccessAnswersStdoutUntrimmed", "printf '  watch agent: running\\n\\n'; echo noise >&2",
                  kWatchStatusOption, std::nullopt, "  watch agent: running\n\n", ""},
        AgentCase{"ArgumentsArePassedSeparately", "printf '%s|' \"$#\" \"$@\"", kWatchUninstallOption,
                  std::nullopt, "2|watch|--uninstall|", ""},
        AgentCase{"FailureJoinsStdoutThenStderrTrimmed",
                  "printf '\\n  half done'; printf ' then broke \\n' >&2; exit 3", kWatchStatusOption,
                  std::nullopt, std::nullopt, "half done then broke"},
        AgentCase{"FailureWithOnlyStderr", "echo '  no service address  ' >&2; exit 1", kWatchInstallOption,
                  "http://x", std::nullopt, "no service address"},
        AgentCase{"FailureWithNoOutput", "exit 2", kWatchStatusOption, std::nullopt, std::nullopt, ""},
        AgentCase{"InvalidUtf8Replaced", "printf 'ok \\377\\n'", kWatchStatusOption, std::nullopt,
                  "ok \xEF\xBF\xBD\n", ""},
        AgentCase{"InstallGetsTheMemoryUrlVerbatim", "printf '%s' \"$TAVRIN_MEMORY_URL\"",
                  kWatchInstallOption, "http://127.0.0.1:3847/?a=1&b=$(id) 'q'",
                  "http://127.0.0.1:3847/?a=1&b=$(id) 'q'", ""},
        AgentCase{"EmptyMemoryUrlIsStillSet", "printf '%s' \"${TAVRIN_MEMORY_URL-unset}\"",
                  kWatchInstallOption, "", "", ""},
        AgentCase{"OtherCommandsAddNoMemoryUrl", "printf '%s' \"${TAVRIN_MEMORY_URL-unset}\"",
                  kWatchStatusOption, std::nullopt, "unset", ""},
        AgentCase{"InheritsTheEnvironment", "printf '%s' \"${PATH:+has-path}\"", kWatchStatusOption,
                  std::nullopt, "has-path", ""},
        AgentCase{"StandardInputIsEmpty", "cat; echo done", kWatchStatusOption, std::nullopt, "done\n", ""},
        AgentCase{"KilledBySignal", "kill -9 $$", kWatchStatusOption, std::nullopt, std::nullopt,
                  "failed to run watcher sidecar: terminated by signal 9"}),
    [](const auto& info) { return info.param.name; });

// A runner that read one stream to its end before the other would leave the agent blocked on a
// full pipe, so both have to be drained together.
TEST(RunWatchAgentOutput, MegabytesOnBothStreamsDoNotStallTheAgent) {
  AgentFolder folder;
  // Writes 4 MiB to each stream at the same time, far beyond what a pipe holds, then fails.
  folder.agent(
      "head -c 4194304 /dev/zero | tr '\\0' e >&2 &\n"
      "head -c 4194304 /dev/zero | tr '\\0' o\n"
      "wait\n"
      "exit 1");
  auto answer = runWatchAgent(kWatchStatusOption, std::nullopt, folder.executable());
  ASSERT_FALSE(answer.ok());
  ASSERT_EQ(answer.error().size(), 2u * 4194304u);
  // With the total size already checked, a first e at 4194304 means that no standard error was
  // mixed into the first half.
  EXPECT_EQ(answer.error().find('e'), 4194304u) << "standard output comes first, then standard error";

  // A plain wait returns 0, so this run succeeds and its 4 MiB of standard error must not show up
  // in the answer.
  folder.agent("head -c 4194304 /dev/zero | tr '\\0' e >&2 & head -c 4194304 /dev/zero | tr '\\0' o; wait");
  auto success = runWatchAgent(kWatchStatusOption, std::nullopt, folder.executable());
  // The error could be megabytes long, so only its start is printed.
  ASSERT_TRUE(success.ok()) << success.error().substr(0, 200);
  EXPECT_EQ(success.value(), std::string(4194304, 'o'));
}

// Feeds hand-built outputs to the text function, which covers a crash status without needing a
// process that ends that way.
TEST(AgentFailureText, SaysWhatEndedASilentAgent) {
  const auto ended = [](std::optional<int> signal, std::optional<std::uint32_t> crash, std::string err = "") {
    ChildProcessOutput output;
    // 0xC0000005 does not fit a signed 32-bit int and becomes -1073741819, while crashStatus keeps
    // the unsigned value that the message prints in hex.
    output.exitCode = crash ? static_cast<int>(*crash) : 1;
    output.terminatingSignal = signal;
    output.crashStatus = crash;
    output.standardError = std::move(err);
    return agentFailureText(output);
  };
  EXPECT_EQ(ended(9, std::nullopt), "failed to run watcher sidecar: terminated by signal 9");
  EXPECT_EQ(ended(std::nullopt, 0xC0000005u), "failed to run watcher sidecar: crashed (0xC0000005)");
  // The agent's own words win over the crash status and are trimmed.
  EXPECT_EQ(ended(std::nullopt, 0xC0000005u, " out of memory\n"), "out of memory");
  EXPECT_EQ(ended(std::nullopt, std::nullopt), "");
}

// The agent's install starts its watcher in the background, which keeps the agent's output streams
// open for as long as it runs: the answer comes with the agent's own exit.
TEST(RunWatchAgentEnd, AHelperLeftRunningIsNotWaitedFor) {
  AgentFolder folder;
  const fs::path helperId = folder.folder.path() / "helper.pid";
  folder.agent("sleep 600 &\necho $! > '" + helperId.string() + "'\necho installed");
  auto answer = runWatchAgent(kWatchInstallOption, "http://x", folder.executable());
  const std::string helper = testing::readBytes(helperId);
  // The helper is ended before the assertions, because a failed ASSERT returns at once and would
  // leave the ten-minute sleep running.
  static_cast<void>(std::system(("kill " + helper).c_str()));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), "installed\n");
}

TEST(RunWatchAgentEnd, AnAgentThatNeverAnswersIsStoppedWithWhatItStarted) {
  AgentFolder folder;
  const fs::path helperId = folder.folder.path() / "helper.pid";
  // The second sleep keeps the agent itself alive, so the call can end early only through the 500
  // ms limit passed below.
  folder.agent("sleep 600 &\necho $! > '" + helperId.string() + "'\nsleep 600");
  auto answer = runWatchAgent(kWatchStatusOption, std::nullopt, folder.executable(), nullptr,
                              std::chrono::milliseconds(500));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), kAgentTimedOut);
  // stoi stops at the newline that echo wrote after the id. The loop below then allows about a
  // second, 50 checks 20 ms apart, for the helper to disappear.
  const pid_t helper = std::stoi(testing::readBytes(helperId));
  // The helper was in the agent's group and went with it.
  for (int attempt = 0; attempt < 50 && testing::processRuns(helper); ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(testing::processRuns(helper)) << "the helper outlived the stopped agent";
}

TEST(RunWatchAgentLookup, TakesTheFirstNameThatExists) {
  AgentFolder folder;
  folder.agent("echo suffixed", "tavrin-watch-x86_64-unknown-linux-gnu");
  EXPECT_EQ(runWatchAgent(kWatchStatusOption, std::nullopt, folder.executable()).value(), "suffixed\n");
  // Both names now exist, so this answer shows that the plain name is tried before the suffixed
  // one.
  folder.agent("echo plain");
  EXPECT_EQ(runWatchAgent(kWatchStatusOption, std::nullopt, folder.executable()).value(), "plain\n");
}

TEST(RunWatchAgentLookup, Failures) {
  AgentFolder folder;
  auto none = runWatchAgent(kWatchStatusOption, std::nullopt, folder.executable());
  EXPECT_EQ(none.error(), "watcher sidecar not found next to " + folder.folder.path().string());

  // A bare file name has an empty parent path, which leaves no folder to search.
  auto bare =
      runWatchAgent(kWatchStatusOption, std::nullopt, [] { return Result<fs::path>::success("tavrin"); });
  EXPECT_EQ(bare.error(), "executable has no parent directory");

  // A failed lookup passes its own error through unchanged.
  auto unknown = runWatchAgent(kWatchStatusOption, std::nullopt, [] {
    return Result<fs::path>::failure("No such file or directory (os error 2)");
  });
  EXPECT_EQ(unknown.error(), "No such file or directory (os error 2)");

  writeBytes(folder.folder.path() / "tavrin-watch", "#!/bin/sh\necho never\n");
  // The file exists but lacks execute permission, so the search succeeds and the error comes from
  // starting it. This holds for root too, who also needs at least one execute bit.
  fs::permissions(folder.folder.path() / "tavrin-watch", fs::perms::owner_read | fs::perms::owner_write);
  auto notRunnable = runWatchAgent(kWatchStatusOption, std::nullopt, folder.executable());
  EXPECT_EQ(notRunnable.error(), "failed to run watcher sidecar: Permission denied (os error 13)");
}

// Points $HOME at a temporary profile for the agent this process starts, and puts it back.
// Sets (or, with no value, unsets) an environment variable for one test.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, since setenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was set but empty comes back as empty, not unset, because previous_ records
  // whether it existed.
  ~ScopedVariable() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass literals.
  const char* name_;
  std::optional<std::string> previous_;
};

// The real agent, built beside this test program as it is beside the host.
TEST(BundledWatchAgent, InstallsWithTheStoredCredentialAndReportsItsState) {
  // Declared before the variables, so it is destroyed after them and HOME is restored while the
  // folder still exists.
  TemporaryFolder profile;
  ScopedVariable home("HOME", profile.path().c_str());
  // The agent registers itself for login under the configuration folder and watches a sessions
  // folder: both must fall inside the stand-in home.
  ScopedVariable config("XDG_CONFIG_HOME", nullptr);
  ScopedVariable sessions("TAVRIN_SESSIONS_DIR", nullptr);
  // executablePath is the real lookup, so the agent is searched for beside this test program.
  auto run = [](std::string_view option, std::optional<std::string> memoryUrl = std::nullopt) {
    return runWatchAgent(option, std::move(memoryUrl), executablePath);
  };
  // The status's first line; the install id follows it.
  auto state = [&run] {
    auto out = run(kWatchStatusOption);
    // Keeps the newline. Without one, find returns npos, adding 1 wraps to 0, and the result is
    // empty.
    return out ? out.value().substr(0, out.value().find('\n') + 1) : out.error();
  };

  ASSERT_EQ(state(), "watch agent: not-installed\n");
  auto withoutCredential = run(kWatchInstallOption, "http://127.0.0.1:3847");
  ASSERT_FALSE(withoutCredential.ok());
  EXPECT_EQ(withoutCredential.error(), "No TAVRIN_TOKEN= line in " +
                                           (profile.path() / ".tavrin" / ".env").string() +
                                           "; sign in to Tavrin first");

  ASSERT_TRUE(storeDaemonCredential("tav_agent", profile.lookup()).ok());
  // A stored credential alone is not enough: an empty memory URL is still refused.
  EXPECT_FALSE(run(kWatchInstallOption, "").ok());
  auto installed = run(kWatchInstallOption, "http://127.0.0.1:3847");
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(installed.value(), "Installed the watch agent for http://127.0.0.1:3847, watching " +
                                   (profile.path() / ".tavrin" / "sessions").string() +
                                   ".\nwatch agent: running\n");
  EXPECT_EQ(state(), "watch agent: running\n");

  // Uninstalling reports the new state itself, and the separate status call below confirms it.
  EXPECT_EQ(run(kWatchUninstallOption).value(), "Uninstalled the watch agent.\nwatch agent: not-installed\n");
  EXPECT_EQ(state(), "watch agent: not-installed\n");
}

}  // namespace
}  // namespace tavrin::host

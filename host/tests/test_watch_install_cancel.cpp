// Cancelling the agent's install through the host commands: the install the host started is killed
// with what it started, what it left is removed, and the next install is not affected.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/host_commands.h"
#include "process_state.h"
#include "temporary_folder.h"

namespace tavrin::host {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;
using testing::processRuns;
using testing::TemporaryFolder;

// A fake agent beside a fake host executable: its install starts a helper in the background, notes
// both process ids (the latest last) and, with `hang`, waits; its uninstall notes that it ran.
struct HangingAgent {
  TemporaryFolder folder;
  fs::path log = folder.path() / "log";

  void write(bool hang) const {
    std::string script = "#!/bin/sh\nlog='" + log.string() + "'\n";
    script += "case \"$2\" in\n";
    script += "  --install)\n";
    script += "    sleep 60 >/dev/null 2>&1 & echo \"helper $!\" >> \"$log\"\n";
    script += "    echo \"install $$\" >> \"$log\"\n";
    if (hang) script += "    sleep 60\n";
    script += "    echo finished >> \"$log\"; echo installed ;;\n";
    script += "  --uninstall) echo uninstall >> \"$log\"; echo removed ;;\n";
    script += "esac\n";
    const fs::path program = folder.path() / "tavrin-watch";
    testing::writeBytes(program, script);
    fs::permissions(program, fs::perms::owner_all);
  }
  ExecutableLookup executable() const {
    return [path = folder.path() / "tavrin"] { return Result<fs::path>::success(path); };
  }
  std::string logged() const { return fs::exists(log) ? testing::readBytes(log) : ""; }
  pid_t pidOf(const std::string& what) const {
    const std::string text = logged();
    const std::size_t at = text.rfind(what + " ");
    return at == std::string::npos ? 0 : std::stoi(text.substr(at + what.size() + 1));
  }
};

TEST(WatchInstallCancel, KillsTheInstallAndWhatItStartedThenRemovesWhatItLeft) {
  HangingAgent agent;
  agent.write(true);
  HostCommandContext context([] { return Result<fs::path>::failure("unused"); }, agent.executable());
  const json install{{"memoryUrl", "http://127.0.0.1:3847"}};

  // With nothing running, a cancel does nothing, and is not held against the next install.
  ASSERT_TRUE(runHostCommand("cancel_watch_daemon_install", nullptr, context).ok());

  std::future<CommandResult> installing = std::async(
      std::launch::async, [&] { return runHostCommand("install_watch_daemon", install, context); });
  for (int i = 0; i < 500 && (agent.pidOf("install") == 0 || agent.pidOf("helper") == 0); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  const pid_t installer = agent.pidOf("install");
  const pid_t helper = agent.pidOf("helper");
  ASSERT_NE(installer, 0) << "the install did not start";
  ASSERT_NE(installing.wait_for(200ms), std::future_status::ready) << "the install should hang";

  ASSERT_TRUE(runHostCommand("cancel_watch_daemon_install", nullptr, context).ok());
  ASSERT_EQ(installing.wait_for(10s), std::future_status::ready) << "the install kept running";
  CommandResult answer = installing.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), kInstallCancelled);
  EXPECT_FALSE(processRuns(installer)) << "the install's process still runs";
  for (int i = 0; i < 100 && processRuns(helper); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(processRuns(helper)) << "what the install started still runs";
  if (processRuns(helper)) ::kill(helper, SIGKILL);
  EXPECT_EQ(agent.logged().find("finished"), std::string::npos);
  EXPECT_NE(agent.logged().find("uninstall\n"), std::string::npos) << "what the install left stays";

  // The next install runs to its end and leaves the agent installed.
  agent.write(false);
  CommandResult again = runHostCommand("install_watch_daemon", install, context);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value(), "installed\n");
  ::kill(agent.pidOf("helper"), SIGKILL);
}

}  // namespace
}  // namespace tavrin::host

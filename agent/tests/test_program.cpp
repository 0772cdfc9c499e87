// The built agent program, run as the host runs it: its command lines, output, exit codes and the
// background watcher it starts and stops.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "agent_state.h"
#include "control.h"
#include "files.h"
#include "temporary_home.h"
#include "watcher.h"

// The tests below each run the program in a home of their own and never with the caller's
// environment, so what one test installs is not seen by the next.
extern char** environ;

namespace tavrin::agent {
namespace {

using testing::TemporaryHome;

// The exit code stays -1 when the pipes could not be made, the program could not be started, or a
// signal ended it, so a test expecting 0, 1 or 2 fails in each of those cases.
struct Finished {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the agent with exactly `env` as its environment, collecting both outputs to their end (the
// host does the same, so a watcher that kept them open would hang this).
Finished runAgent(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  // The vector owns the strings and argv only points into them. It has to be filled completely
  // before the pointers are taken, since growing it afterwards would move the strings.
  std::vector<std::string> argStore{TAVRIN_WATCH_PROGRAM};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argStore) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (const auto& [name, value] : env) envStore.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : envStore) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::array<int, 2> out{}, err{};
  // Close-on-exec keeps the original pipe ends out of the child. The copies made by dup2 below
  // lose that flag, so they are the ones that survive as its standard output and error.
  if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(err.data(), O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input gives end of file at once, so a read from it cannot wait for a terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  // The write ends are closed here before reading starts: while this process held one, its read
  // end would never come to an end and the loop below would not finish.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  Finished run;
  std::array<pollfd, 2> fds{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
  std::array<std::string*, 2> sinks{&run.out, &run.err};
  int open = 2;
  // Both pipes are drained together. Reading one to its end first could leave the child blocked on
  // the other once that was full, with each side waiting for the other. There is no time limit.
  while (spawned == 0 && open > 0 && ::poll(fds.data(), fds.size(), -1) >= 0) {
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A hang-up sets revents too, although only POLLIN was asked for, so the end of a pipe also
      // reaches the read. Finished entries hold -1, which poll skips.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      // Zero is the end of the pipe; a read error is treated the same way and closes this side.
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Read ends are still open here only when the spawn or a poll failed and the loop stopped early.
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  // The child is reaped after its outputs have ended, so it is never left blocked writing while
  // this waits for its exit.
  int status = 0;
  if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    run.exitCode = WEXITSTATUS(status);
  return run;
}

// Keeps one temporary home per test, with the environment and paths derived from it. The order of
// the members matters: env and paths are initialised from home, so home has to come first.
class AgentProgram : public ::testing::Test {
 protected:
  TemporaryHome home;
  std::map<std::string, std::string> env{{"HOME", home.path().string()},
                                         {"PATH", "/usr/bin:/bin"},
                                         {"ASAN_OPTIONS", "detect_leaks=0"},
                                         // Nothing listens here: the watcher only retries.
                                         {"TAVRIN_MEMORY_URL", "http://127.0.0.1:9"}};
  AgentPaths paths = agentPaths(home.path(), "");

  // A test that leaves an install behind, even by failing halfway, would otherwise leave a
  // background process running. The body runs before the members are destroyed, so the home and
  // env are still there for the uninstall.
  ~AgentProgram() override {
    if (auto state = readFile(paths.state()); state && parseState(*state)) {
      runAgent({"watch", "--uninstall"}, env);
    }
  }

  Finished status() { return runAgent({"watch", "--status"}, env); }
  // The state line; the lines after it (the install id, a refused credential) are checked apart.
  std::string statusLine() {
    const std::string out = status().out;
    return out.substr(0, out.find('\n'));
  }
  // Reads the state file anew on each call, so it follows a watcher that has been replaced. The
  // result is 0 when there is no state file or it cannot be parsed.
  pid_t watcherPid() {
    auto text = readFile(paths.state());
    auto state = text ? parseState(*text) : std::nullopt;
    return state ? state->watcherPid : 0;
  }
};

// Covers no arguments, a missing option, a missing command, a misspelt option and one argument too
// many. Usage goes to the error output with exit code 2, which sets it apart from the 1 of a
// failed install.
TEST_F(AgentProgram, RefusesOtherCommandLinesWithUsage) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"watch"},
                                               {"--status"},
                                               {"watch", "--stats"},
                                               {"watch", "--status", "x"}}) {
    Finished run = runAgent(args, env);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "usage: tavrin-watch watch --status|--install|--uninstall\n");
  }
}

TEST_F(AgentProgram, InstallsRunsAndUninstallsTheWatcher) {
  // Not being installed is an ordinary answer, so the exit code is 0. Only the start of the output
  // is compared, because the install id follows on a later line.
  Finished first = status();
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_TRUE(first.out.starts_with("watch agent: not-installed\n")) << first.out;

  // The install needs a token in the credential file, so this has to come first.
  home.write(".tavrin/.env", "TAVRIN_TOKEN=tok\n");
  Finished installed = runAgent({"watch", "--install"}, env);
  ASSERT_EQ(installed.exitCode, 0) << installed.err;
  EXPECT_EQ(installed.out, "Installed the watch agent for http://127.0.0.1:9, watching " +
                               paths.defaultSessions().string() + ".\nwatch agent: running\n");
  // Asked without any waiting: the install may return only once the watcher counts as running.
  EXPECT_EQ(statusLine(), "watch agent: running");
  const pid_t watcher = watcherPid();
  EXPECT_TRUE(watcherAlive(watcher));
  EXPECT_TRUE(std::filesystem::is_directory(paths.defaultSessions()));
  auto entry = readFile(paths.autostartEntry());
  ASSERT_TRUE(entry);
  // The entry has to start the same binary with --run, the program path in quotes and its
  // arguments outside them.
  EXPECT_NE(entry->find("Exec=\"" + std::string(TAVRIN_WATCH_PROGRAM) + "\" watch --run\n"),
            std::string::npos);

  // Installing again replaces the watcher so it follows the new address.
  env["TAVRIN_MEMORY_URL"] = "http://127.0.0.1:10";
  ASSERT_EQ(runAgent({"watch", "--install"}, env).exitCode, 0);
  EXPECT_FALSE(watcherAlive(watcher));
  EXPECT_TRUE(watcherAlive(watcherPid()));
  // A new process id shows that a second process took over, not that the first one picked up the
  // changed address.
  EXPECT_NE(watcherPid(), watcher);

  const pid_t second = watcherPid();
  Finished removed = runAgent({"watch", "--uninstall"}, env);
  EXPECT_EQ(removed.exitCode, 0);
  EXPECT_EQ(removed.out, "Uninstalled the watch agent.\nwatch agent: not-installed\n");
  EXPECT_FALSE(watcherAlive(second));
  EXPECT_FALSE(std::filesystem::exists(paths.autostartEntry()));
  EXPECT_EQ(statusLine(), "watch agent: not-installed");
}

// The host's own sockets and pipes must not live on in a watcher that runs for weeks (a listener
// held open by it would keep the host from listening again).
TEST_F(AgentProgram, TheWatcherKeepsNoneOfTheCallersFiles) {
  home.write(".tavrin/.env", "TAVRIN_TOKEN=tok\n");
  std::array<int, 2> inherited{};
  ASSERT_EQ(::pipe(inherited.data()), 0);  // without close-on-exec: the agent inherits it
  // The link reads like "pipe:[4711]", with the same number for both ends and in every process.
  // Comparing it finds the pipe whatever descriptor number it has in the watcher, and one end
  // stands for both.
  const std::string target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(inherited[0]));
  Finished installed = runAgent({"watch", "--install"}, env);
  ::close(inherited[0]);
  ::close(inherited[1]);
  ASSERT_EQ(installed.exitCode, 0) << installed.err;
  const std::string fds = "/proc/" + std::to_string(watcherPid()) + "/fd";
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
    // A descriptor may be closed between the listing and this call. The link then comes back
    // empty, which differs from the target and does not fail the test.
    std::error_code unreadable;
    EXPECT_NE(std::filesystem::read_symlink(fd.path(), unreadable).string(), target) << fd.path();
  }
  // If the folder could not be opened, say because the watcher had gone, the loop would check
  // nothing and pass; this catches that.
  EXPECT_FALSE(error) << error.message();
}

TEST_F(AgentProgram, IsInstalledButNotRunningWhenTheWatcherHasGone) {
  home.write(".tavrin/.env", "TAVRIN_TOKEN=tok\n");
  ASSERT_EQ(runAgent({"watch", "--install"}, env).exitCode, 0);
  const pid_t watcher = watcherPid();
  // SIGKILL cannot be handled, so the watcher gets no chance to tidy up its state. The signal is
  // also delivered asynchronously, hence the wait before the status is read.
  ASSERT_EQ(::kill(watcher, SIGKILL), 0);
  while (watcherAlive(watcher)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(statusLine(), "watch agent: installed");

  // What the login entry runs takes over as the watcher, and ends with the uninstall.
  std::vector<std::string> envStore;
  // runAgent cannot be used here, as it waits for the program to exit and --run keeps going until
  // the uninstall.
  for (const auto& [name, value] : env) envStore.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& item : envStore) envp.push_back(item.data());
  envp.push_back(nullptr);
  std::string program = TAVRIN_WATCH_PROGRAM, watch = "watch", run = "--run";
  std::array<char*, 4> argv{program.data(), watch.data(), run.data(), nullptr};
  pid_t login = 0;
  ASSERT_EQ(::posix_spawn(&login, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
  // Waits up to 500 times 20 ms, about 10 seconds, for the state file to name the very process
  // started here.
  for (int i = 0; i < 500 && watcherPid() != login; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(statusLine(), "watch agent: running");
  EXPECT_EQ(runAgent({"watch", "--uninstall"}, env).exitCode, 0);
  int exit = -1;
  // This process is the test's own child, so the test has to reap it. Exit code 0 shows that it
  // ended by itself and was not killed by a signal.
  ASSERT_EQ(::waitpid(login, &exit, 0), login);
  EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0);
}

// The status names this machine's install id (the same on every run) and, only while the token now in
// the credential file is the one the service refused, that the credential was rejected.
TEST_F(AgentProgram, StatusNamesTheInstallIdAndARefusedCredential) {
  home.write(".tavrin/.env", "TAVRIN_TOKEN=tok-old\n");
  const std::string first = status().out;
  const std::size_t at = first.find("install id: ");
  ASSERT_NE(at, std::string::npos) << first;
  // "install id: " is 12 characters long. With the label at 27, after the 27 characters of the
  // first line, the id starts at 39 and its newline is at 75, which gives 75 - 27 - 12 = 36.
  const std::string id = first.substr(at + 12, first.find('\n', at) - at - 12);
  EXPECT_EQ(id.size(), 36u) << id;
  EXPECT_EQ(first.find("credential: rejected"), std::string::npos);

  // The pass runs inside the test but on the same paths as the program, so the refusal it writes
  // to disk is what the separate status run reads.
  WatcherSetup setup{paths, "http://127.0.0.1:9", home.path() / "sessions", id, "box"};
  // Empty progress makes the device report due, so the 401 answers that first request and the pass
  // ends before it looks for sessions.
  WatchProgress progress;
  watchOnce(
      setup,
      [](const ServiceRequest&, std::string_view) {
        return ServiceAnswer{401, "{}"};
      },
      progress);
  // Comparing the whole output fixes the order of the lines and shows that the id is the one from
  // the first run.
  EXPECT_EQ(status().out, "watch agent: not-installed\ncredential: rejected\ninstall id: " + id + "\n");

  home.write(".tavrin/.env", "TAVRIN_TOKEN=tok-new\n");
  EXPECT_EQ(status().out, "watch agent: not-installed\ninstall id: " + id + "\n")
      << "a new token is not known to be refused";
}

TEST_F(AgentProgram, RefusesToInstallWithoutAnAddressOrACredential) {
  struct Case {
    const char* name;
    // No value means the variable is taken out of the environment altogether, not set to an empty
    // string.
    std::optional<std::string> address;
    const char* credential;
    std::string error;
  };
  const std::string noToken =
      "No TAVRIN_TOKEN= line in " + paths.credential().string() + "; sign in to Tavrin first\n";
  const std::string noAddress = std::string(kMemoryUrlRequired) + "\n";
  const Case cases[] = {
      {"no address", std::nullopt, "TAVRIN_TOKEN=tok\n", noAddress},
      {"not http", "file:///etc", "TAVRIN_TOKEN=tok\n", noAddress},
      {"no token line", "http://127.0.0.1:9", "OTHER=1\n", noToken},
      {"empty token", "http://127.0.0.1:9", "TAVRIN_TOKEN=\n", noToken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both the credential and the address are set again in each round, so no case depends on the
    // one before it.
    home.write(".tavrin/.env", c.credential);
    if (c.address)
      env["TAVRIN_MEMORY_URL"] = *c.address;
    else
      env.erase("TAVRIN_MEMORY_URL");
    Finished run = runAgent({"watch", "--install"}, env);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, c.error);
    // A refused install must leave nothing behind that the status would count as installed.
    EXPECT_EQ(statusLine(), "watch agent: not-installed");
  }
}

}  // namespace
}  // namespace tavrin::agent

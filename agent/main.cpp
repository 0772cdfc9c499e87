// tavrin-watch: the local watch agent the desktop host installs, queries and removes.
//
//   tavrin-watch watch --status      prints "watch agent: {running|installed|not-installed}"
//   tavrin-watch watch --install     registers the agent for login and starts the watcher for the
//                                    service at $TAVRIN_MEMORY_URL
//   tavrin-watch watch --uninstall   stops the watcher and removes the registration
//   tavrin-watch watch --run         the watcher itself (started by --install and at login)
//
// The credential is the TAVRIN_TOKEN= line of ~/.tavrin/.env, written by the host and read again on
// every pass. Session files (*.jsonl, *.json) are taken from $TAVRIN_SESSIONS_DIR as it was at
// install, else ~/.tavrin/sessions.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "agent_state.h"
#include "control.h"
#include "options.h"
#include "watcher.h"

namespace {

using namespace tavrin::agent;

std::atomic<bool> stopping{false};

extern "C" void onStopSignal(int) {
  stopping = true;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> profileFolder() {
  if (auto home = environment("HOME")) return fs::path(*home);
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return fs::path(entry->pw_dir);
  }
  return std::nullopt;
}

fs::path thisProgram(const char* argv0) {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::absolute(argv0, error) : self;
}

std::chrono::milliseconds passInterval() {
  long ms = 2000;
  if (auto configured = environment("TAVRIN_WATCH_INTERVAL_MS"))
    ms = std::strtol(configured->c_str(), nullptr, 10);
  return std::chrono::milliseconds(std::clamp(ms, 50L, 600000L));
}

std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "This computer";
  return name;
}

std::optional<AgentState> readState(const AgentPaths& paths) {
  auto text = readFile(paths.state());
  return text ? parseState(*text) : std::nullopt;
}

// The watcher runs while the state names it: an uninstall, or a newer install, ends it.
int runCommand(const AgentPaths& paths) {
  auto state = readState(paths);
  if (!state) return 0;
  if (state->watcherPid != ::getpid()) {
    // Started at login: take over unless a watcher already runs.
    if (watcherAlive(state->watcherPid)) return 0;
    state->watcherPid = ::getpid();
    if (!replaceFile(paths.state(), stateText(*state))) return 1;
  }
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);

  const std::string id = installId(paths);
  const std::string name = hostName();
  WatcherSetup setup{
      paths, state->memoryUrl,
      state->sessionsFolder.empty() ? paths.defaultSessions() : fs::path(state->sessionsFolder), id, name};
  const pid_t self = ::getpid();
  runWatcher(setup, httpServicePost(state->memoryUrl, id, name), passInterval(), stopping, [&] {
    auto current = readState(paths);
    return current && current->watcherPid == self;
  });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Started with a standard stream closed, the next file opened would take its place and be written
  // to as that stream.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) ::open("/dev/null", O_RDWR);
  }
  std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
  auto command = parseCommandLine(arguments);
  if (!command) {
    std::cerr << kUsage << '\n';
    return kUsageExit;
  }
  auto profile = profileFolder();
  if (!profile) {
    std::cerr << "Could not find home directory\n";
    return 1;
  }
  const std::string config = environment("XDG_CONFIG_HOME").value_or("");
  AgentContext context{agentPaths(*profile, config), thisProgram(argv[0]), environment("TAVRIN_MEMORY_URL"),
                       environment("TAVRIN_SESSIONS_DIR")};
  if (*command == AgentCommand::Run) return runCommand(context.paths);

  Outcome outcome = *command == AgentCommand::Status    ? statusCommand(context)
                    : *command == AgentCommand::Install ? installCommand(context)
                                                        : uninstallCommand(context);
  std::cout << outcome.out << std::flush;
  std::cerr << outcome.err << std::flush;
  return outcome.exitCode;
}

#include "control.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "agent_state.h"
#include "autostart.h"
#include "credential.h"
#include "watcher.h"

namespace tavrin::agent {

namespace {

Outcome failure(std::string message) {
  return {1, "", std::move(message) + "\n"};
}

std::optional<AgentState> readState(const AgentPaths& paths) {
  auto text = readFile(paths.state());
  return text ? parseState(*text) : std::nullopt;
}

// Asks the recorded watcher to stop and waits for it; one that ignores the request is killed.
void stopWatcher(pid_t pid) {
  if (pid <= 0 || !watcherAlive(pid)) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100 && watcherAlive(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (watcherAlive(pid)) ::kill(pid, SIGKILL);
}

// Starts `program watch --run` in a session of its own with no terminal and no inherited output, so
// the caller (the host, which waits for the output to end) is not held. The child waits until the
// state naming it is written, so it never sees itself unregistered; the parent waits until the child
// has become the watcher (its close-on-exec pipe closes), so the status read next is already true.
std::optional<pid_t> startWatcher(const AgentPaths& paths, AgentState state, const fs::path& program) {
  std::array<int, 2> ready{};
  std::array<int, 2> started{};
  if (::pipe2(ready.data(), O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(started.data(), O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return std::nullopt;
  }
  const std::string path = program.string();
  const pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {ready[0], ready[1], started[0], started[1]}) ::close(fd);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(ready[1]);
    ::close(started[0]);
    char ignored = 0;
    while (::read(ready[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    ::setsid();
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, STDIN_FILENO);
      ::dup2(devnull, STDOUT_FILENO);
      ::dup2(devnull, STDERR_FILENO);
      if (devnull > STDERR_FILENO) ::close(devnull);
    }
    // Whatever else the caller let this program inherit (its sockets, its pipes) must not live on in
    // the watcher; only the pipe that reports a failed start stays, and it closes on exec.
    const auto keep = static_cast<unsigned>(started[1]);
    if (keep > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, keep - 1, 0);
    ::close_range(keep + 1, ~0U, 0);
    std::vector<char*> argv{const_cast<char*>(path.c_str()), const_cast<char*>("watch"),
                            const_cast<char*>("--run"), nullptr};
    ::execv(path.c_str(), argv.data());
    const char failed = 1;
    [[maybe_unused]] auto written = ::write(started[1], &failed, 1);
    ::_exit(127);
  }
  ::close(ready[0]);
  ::close(started[1]);
  state.watcherPid = pid;
  const bool written = replaceFile(paths.state(), stateText(state));
  if (!written) ::kill(pid, SIGKILL);
  ::close(ready[1]);
  char failed = 0;
  ssize_t got = 0;
  while ((got = ::read(started[0], &failed, 1)) < 0 && errno == EINTR) {
  }
  ::close(started[0]);
  if (!written || got != 0) return std::nullopt;
  return pid;
}

std::string newInstallId() {
  std::random_device random;
  std::array<unsigned, 4> words{random(), random(), random(), random()};
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%04x%08x", words[0], words[1] >> 16,
                words[1] & 0xfff, (words[2] & 0x3fff) | 0x8000, words[2] >> 16, words[3]);
  return text;
}

}  // namespace

bool watcherAlive(pid_t pid) {
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) return false;
  const std::string proc = "/proc/" + std::to_string(pid);
  // An exited process nobody has reaped yet still answers kill().
  auto stat = readFile(proc + "/stat");
  if (!stat) return false;
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z') return false;
  // A recycled pid belongs to some other program.
  auto cmdline = readFile(proc + "/cmdline");
  if (!cmdline) return false;
  std::vector<std::string> args;
  for (std::size_t start = 0; start < cmdline->size();) {
    std::size_t end = cmdline->find('\0', start);
    if (end == std::string::npos) end = cmdline->size();
    args.push_back(cmdline->substr(start, end - start));
    start = end + 1;
  }
  return args.size() == 3 && fs::path(args[0]).filename().string().starts_with("tavrin-watch") &&
         args[1] == "watch" && args[2] == "--run";
}

std::string agentStatus(const AgentPaths& paths) {
  if (!fs::exists(paths.state())) return "not-installed";
  auto state = readState(paths);
  return state && watcherAlive(state->watcherPid) ? "running" : "installed";
}

std::string installId(const AgentPaths& paths) {
  if (auto stored = readFile(paths.installId())) {
    std::string id = stored->substr(0, stored->find('\n'));
    if (!id.empty()) return id;
  }
  std::string id = newInstallId();
  replaceFile(paths.installId(), id + "\n");
  return id;
}

Outcome statusCommand(const AgentContext& context) {
  std::string out = "watch agent: " + agentStatus(context.paths) + "\n";
  if (credentialRejected(context.paths)) out += "credential: rejected\n";
  // The application sends this with its own requests, so the service can tell which of the user's
  // devices is the machine asking.
  out += "install id: " + installId(context.paths) + "\n";
  return {0, out, ""};
}

Outcome installCommand(const AgentContext& context) {
  const AgentPaths& paths = context.paths;
  if (!context.memoryUrl || !isServiceAddress(*context.memoryUrl)) return failure(kMemoryUrlRequired);
  auto credential = readFile(paths.credential());
  if (!credential || !tokenFromCredentialText(*credential)) {
    return failure("No TAVRIN_TOKEN= line in " + paths.credential().string() + "; sign in to Tavrin first");
  }
  fs::path sessions = paths.defaultSessions();
  if (context.sessionsDir && fs::path(*context.sessionsDir).is_absolute()) sessions = *context.sessionsDir;

  // A second install replaces the watcher, so it follows the address given now.
  if (auto previous = readState(paths)) stopWatcher(previous->watcherPid);

  std::error_code error;
  fs::create_directories(sessions, error);
  if (error) return failure("Could not create " + sessions.string() + ": " + error.message());
  auto entry = autostartEntryText(context.program);
  if (!entry)
    return failure("The agent's path cannot be named in a login entry: " + context.program.string());
  if (!replaceFile(paths.autostartEntry(), *entry)) {
    return failure("Could not write " + paths.autostartEntry().string());
  }
  installId(paths);
  AgentState state{*context.memoryUrl, sessions.string(), 0};
  if (!startWatcher(paths, state, context.program)) {
    // Registered for the next login even though the watcher could not start now.
    if (!replaceFile(paths.state(), stateText(state)))
      return failure("Could not write " + paths.state().string());
  }
  return {0,
          "Installed the watch agent for " + *context.memoryUrl + ", watching " + sessions.string() +
              ".\nwatch agent: " + agentStatus(paths) + "\n",
          ""};
}

Outcome uninstallCommand(const AgentContext& context) {
  const AgentPaths& paths = context.paths;
  if (auto state = readState(paths)) stopWatcher(state->watcherPid);
  for (const fs::path& file : {paths.state(), paths.autostartEntry()}) {
    std::error_code error;
    fs::remove(file, error);
    if (error) return failure("Could not remove " + file.string() + ": " + error.message());
  }
  return {0, "Uninstalled the watch agent.\nwatch agent: not-installed\n", ""};
}

}  // namespace tavrin::agent

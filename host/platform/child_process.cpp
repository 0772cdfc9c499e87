#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace tavrin::host {
namespace {

using Output = Result<ChildProcessOutput>;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> openPipe() {
  int ends[2];
  // Close-on-exec keeps these ends out of children other threads start meanwhile.
  if (::pipe2(ends, O_CLOEXEC) != 0) return Result<Pipe>::failure(osErrorText(errno));
  return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

std::vector<std::string> childEnvironment(const ChildProcessRequest& request) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool replaced = false;
    for (const auto& [name, value] : request.addedEnvironment) {
      if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') replaced = true;
    }
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : request.addedEnvironment) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// RAII holders for the spawn attribute objects.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};
struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// Reads both streams until each reaches its end. When `stop` is raised first, `onStop` runs once (it
// kills the child, whose ends then close) and the reading goes on to the end.
Status drain(UniqueFd& out, UniqueFd& err, std::string& outText, std::string& errText, const WakeSignal* stop,
             const std::function<void()>& onStop) {
  char chunk[65536];
  bool watchStop = stop != nullptr && stop->valid();
  while (out.valid() || err.valid()) {
    pollfd watched[3];
    nfds_t count = 0;
    UniqueFd* owners[2];
    std::string* sinks[2];
    if (out.valid()) {
      watched[count] = {out.get(), POLLIN, 0};
      owners[count] = &out;
      sinks[count++] = &outText;
    }
    if (err.valid()) {
      watched[count] = {err.get(), POLLIN, 0};
      owners[count] = &err;
      sinks[count++] = &errText;
    }
    const nfds_t streams = count;
    if (watchStop) watched[count++] = {static_cast<int>(stop->waitable()), POLLIN, 0};
    if (::poll(watched, count, -1) < 0) {
      if (errno == EINTR) continue;
      return Status::failure(osErrorText(errno));
    }
    // A raised signal stays readable: it is acted on once and then no longer watched.
    if (watchStop && watched[streams].revents != 0) {
      watchStop = false;
      onStop();
    }
    for (nfds_t i = 0; i < streams; ++i) {
      if (watched[i].revents == 0) continue;
      ssize_t got = ::read(watched[i].fd, chunk, sizeof chunk);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        owners[i]->reset();
        continue;
      }
      sinks[i]->append(chunk, static_cast<std::size_t>(got));
    }
  }
  return succeeded();
}

}  // namespace

Output runChildProcess(const ChildProcessRequest& request) {
  auto outPipe = openPipe();
  if (!outPipe) return Output::failure(outPipe.error());
  auto errPipe = openPipe();
  if (!errPipe) return Output::failure(errPipe.error());

  SpawnActions actions;
  posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions.actions, outPipe.value().write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions.actions, errPipe.value().write.get(), STDERR_FILENO);
  // Whatever a library opened without close-on-exec (libcurl's wake-up pair among them) stays here.
  posix_spawn_file_actions_addclosefrom_np(&actions.actions, STDERR_FILENO + 1);

  // The child starts with no blocked signals and SIGPIPE at its default, whatever this process set.
  SpawnAttributes attributes;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes.attributes, &none);
  posix_spawnattr_setsigdefault(&attributes.attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // A run that may be stopped gets a group of its own: the stop then also ends what the program has
  // started and not yet detached.
  if (request.stop != nullptr) {
    posix_spawnattr_setpgroup(&attributes.attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes.attributes, flags);

  std::vector<std::string> argvTexts{request.program.string()};
  argvTexts.insert(argvTexts.end(), request.arguments.begin(), request.arguments.end());
  std::vector<std::string> envTexts = childEnvironment(request);
  std::vector<char*> argv = pointersTo(argvTexts);
  std::vector<char*> envp = pointersTo(envTexts);

  pid_t pid = 0;
  int spawnError = ::posix_spawn(&pid, request.program.c_str(), &actions.actions, &attributes.attributes,
                                 argv.data(), envp.data());
  if (spawnError != 0) return Output::failure(osErrorText(spawnError));
  // Only the child keeps the write ends, so the reads below end when it exits.
  outPipe.value().write.reset();
  errPipe.value().write.reset();

  ChildProcessOutput output;
  Status drained = drain(outPipe.value().read, errPipe.value().read, output.standardOutput,
                         output.standardError, request.stop, [&] {
                           // The child is not reaped before the wait below, so its id (and group) is
                           // still its own here.
                           ::kill(-pid, SIGKILL);
                           ::kill(pid, SIGKILL);
                           output.stopped = true;
                         });

  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) return Output::failure(osErrorText(errno));
  if (!drained) return Output::failure(drained.error());

  if (WIFEXITED(status)) {
    output.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    output.terminatingSignal = WTERMSIG(status);
  }
  return output;
}

}  // namespace tavrin::host

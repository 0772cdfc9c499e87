#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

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
  return success(Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])});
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

using Clock = std::chrono::steady_clock;

// How often a run whose streams are quiet looks at whether the program has exited or run out of time.
constexpr int kCheckEveryMs = 50;

// A run that may be stopped or timed out gets a process group of its own, so killing it also ends
// what the program has started and not yet detached.
bool runsInOwnGroup(const ChildProcessRequest& request) {
  return request.stop != nullptr || request.timeLimit.has_value();
}

// One started program: its streams read as they come until it has exited and they have ended (or
// kOutputAfterExit has passed), a raised stop or the time limit killing it and its group on the way.
class Supervision {
 public:
  Supervision(pid_t pid, const ChildProcessRequest& request, ChildProcessOutput& output)
      : pid_(pid), request_(request), output_(output) {
    if (request.timeLimit) deadline_ = Clock::now() + *request.timeLimit;
  }

  // Answers the program's wait status once it has exited.
  Result<int> run(UniqueFd& out, UniqueFd& err) {
    bool watchStop = request_.stop != nullptr && request_.stop->valid();
    char chunk[65536];
    for (;;) {
      if (!exited_) {
        pid_t waited = ::waitpid(pid_, &status_, WNOHANG);
        if (waited < 0 && errno != EINTR) return Result<int>::failure(osErrorText(errno));
        if (waited == pid_) {
          exited_ = true;
          streamsCloseBy_ = Clock::now() + kOutputAfterExit;
        }
      }
      const bool streamsOpen = out.valid() || err.valid();
      if (exited_ && (!streamsOpen || Clock::now() >= streamsCloseBy_)) return success(status_);
      if (!exited_ && !killed_ && deadline_ && Clock::now() >= *deadline_) {
        output_.timedOut = true;
        killAll();
      }

      pollfd watched[3];
      nfds_t count = 0;
      UniqueFd* owners[2];
      std::string* sinks[2];
      if (out.valid()) {
        watched[count] = {out.get(), POLLIN, 0};
        owners[count] = &out;
        sinks[count++] = &output_.standardOutput;
      }
      if (err.valid()) {
        watched[count] = {err.get(), POLLIN, 0};
        owners[count] = &err;
        sinks[count++] = &output_.standardError;
      }
      const nfds_t streams = count;
      if (watchStop) watched[count++] = {static_cast<int>(request_.stop->waitable()), POLLIN, 0};
      if (::poll(watched, count, kCheckEveryMs) < 0) {
        if (errno == EINTR) continue;
        return Result<int>::failure(osErrorText(errno));
      }
      // A raised signal stays readable: it is acted on once and then no longer watched.
      if (watchStop && watched[streams].revents != 0) {
        watchStop = false;
        if (!exited_) {
          output_.stopped = true;
          killAll();
        }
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
  }

 private:
  // The program is not reaped before it has exited, so its id (and group) is still its own here.
  void killAll() {
    killed_ = true;
    if (runsInOwnGroup(request_)) ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }

  pid_t pid_;
  const ChildProcessRequest& request_;
  ChildProcessOutput& output_;
  std::optional<Clock::time_point> deadline_;
  Clock::time_point streamsCloseBy_{};
  bool exited_ = false;
  bool killed_ = false;
  int status_ = 0;
};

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
  if (runsInOwnGroup(request)) {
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
  // Only the child (and what it starts) keeps the write ends.
  outPipe.value().write.reset();
  errPipe.value().write.reset();

  ChildProcessOutput output;
  auto waited = Supervision(pid, request, output).run(outPipe.value().read, errPipe.value().read);
  if (!waited) {
    // The program must not outlive a run that could not watch it.
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Output::failure(waited.error());
  }
  const int status = waited.value();
  if (WIFEXITED(status)) {
    output.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    output.terminatingSignal = WTERMSIG(status);
  }
  return success(std::move(output));
}

}  // namespace tavrin::host

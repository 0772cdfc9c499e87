#include "platform/default_handler.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_error.h"

extern char** environ;

namespace tavrin::host {

Status openWithDefaultHandler(std::string_view address) {
  if (!isOpenableAddress(address)) {
    return Status::failure("Refusing to open an address that is not http, https or mailto");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The handler must not write into our own output (tavrin invoke prints its answer there).
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  // Whatever a library opened without close-on-exec (libcurl's wake-up pair among them) stays here.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::string program = "xdg-open";
  std::string argument(address);
  std::array<char*, 3> argv{program.data(), argument.data(), nullptr};
  std::vector<std::string> environment = handlerEnvironment(environ);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int spawnError = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawnError != 0) return Status::failure("Could not start xdg-open: " + osErrorText(spawnError));
  // Reap the handler whenever it ends so it never lingers as a zombie; nobody waits for it.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return succeeded();
}

}  // namespace tavrin::host

/*
 * Runs the service as a child process on a temporary data folder and learns its port from the line
 * it prints on standard output. The constructor returns once that line has arrived, so a
 * constructed object has a port that clients can use. A positive pid_ means there is a child still
 * to be reaped: stop() and kill() signal it and then go through wait_for_exit(), which resets
 * pid_. The port and the folder outlive the child, which is what lets restart() bring the service
 * back at the same address with its data.
 */
#include "service_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <regex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tavrin::service::testing {
namespace {

// mkdtemp replaces the X's in place, so it needs a writable string, and that same string then
// holds the real path.
std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-service-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

std::string default_service_binary() {
  return TAVRIN_SERVICE_BIN;
}

// Check the answer before using it: an empty ServiceOptions::binary makes launch() start the
// default binary instead.
std::string release_service_binary() {
#ifdef TAVRIN_SERVICE_RELEASE_BIN
  return TAVRIN_SERVICE_RELEASE_BIN;
#else
  return {};
#endif
}

// Port 0 lets the system choose a free port, so services of parallel tests do not collide.
ServiceProcess::ServiceProcess(ServiceOptions options) : options_(options), data_dir_(make_temp_dir()) {
  launch(0);
}

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0) stop();
  std::error_code ignored;
  std::filesystem::remove_all(data_dir_, ignored);
}

std::unique_ptr<httplib::Client> ServiceProcess::client() const {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client->set_read_timeout(30, 0);
  client->set_connection_timeout(5, 0);
  return client;
}

void ServiceProcess::launch(int port) {
  std::vector<std::string> args = {
      options_.binary.empty() ? std::string(TAVRIN_SERVICE_BIN) : options_.binary,
      "--port",
      std::to_string(port),
      "--data",
      data_dir_.string(),
      "--pace-ms",
      std::to_string(options_.pace_ms),
      "--heartbeat-ms",
      std::to_string(options_.heartbeat_ms),
      "--token-ttl",
      std::to_string(options_.token_ttl_seconds)};
  if (options_.test_controls) args.push_back("--test-controls");
  args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());
  // argv points into the strings of args, so args must not change or go away before the spawn. The
  // list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // A service that answers and closes while a test still writes must fail that request, not kill the
  // test process and leave the service running with the test runner's output.
  ::signal(SIGPIPE, SIG_IGN);

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // The last argument 0 keeps a value already set in the environment. The child gets the setting
  // through environ.
  setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds its own copy of the write end, read() cannot report end of file, and a
  // child that died at startup would be waited for until the deadline.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start tavrin-service");
  }

  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The pattern includes the line break because a read may end inside the number: without it, a
  // first piece ending in "80" would be taken as port 80 when the line says 8080.
  static const std::regex kListening(R"(^tavrin-service listening on http://127\.0\.0\.1:(\d+)\n)");
  std::smatch match;
  while (!std::regex_search(line, match, kListening)) {
    pollfd fd{out[0], POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<size_t>(got));
  }
  close(out[0]);
  if (match.empty()) {
    // Ends and reaps the child before throwing, since the destructor does not run for an object
    // whose constructor threw.
    kill();
    throw std::runtime_error("tavrin-service did not report listening; it printed: " + line);
  }
  port_ = std::stoi(match[1].str());
}

void ServiceProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  wait_for_exit();
}

void ServiceProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  wait_for_exit();
}

// Returns the raw waitpid status, to be decoded with macros such as WIFEXITED, or -1 when there is
// no child. Resetting pid_ makes later stop() and kill() calls do nothing, so they cannot signal a
// process that has since been given the same id.
int ServiceProcess::wait_for_exit() {
  if (pid_ <= 0) return -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

void ServiceProcess::restart() {
  stop();
  launch(port_);
}

}  // namespace tavrin::service::testing

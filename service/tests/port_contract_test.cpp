// The service owns its port alone: started on a port something already listens on, it refuses to start
// with a clear message, whether the holder is another service or any program that allows port sharing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "contract_fixture.h"

namespace tavrin::service::testing {
namespace {

struct Outcome {
  int exit_code = -1;
  std::string output;
};

// Runs the service on `port` until it exits by itself; one that starts anyway is stopped once it says so.
Outcome start_on(int port) {
  int out[2];
  if (pipe(out) != 0) return {};
  const std::string binary = TAVRIN_SERVICE_BIN;
  const std::string port_text = std::to_string(port);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    execl(binary.c_str(), binary.c_str(), "--data", ":memory:", "--port", port_text.c_str(), nullptr);
    _exit(127);
  }
  close(out[1]);
  Outcome outcome;
  char buffer[512];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
    outcome.output.append(buffer, static_cast<size_t>(got));
    if (outcome.output.find("listening on") != std::string::npos) kill(pid, SIGTERM);
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// A listening loopback socket on a free port that allows the port to be shared, as a careless program
// would hold it; closed with the object.
class SharedListener {
 public:
  SharedListener() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    const int yes = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 16);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SharedListener() { close(fd_); }
  SharedListener(const SharedListener&) = delete;
  SharedListener& operator=(const SharedListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST(PortContract, RefusesToStartOnAPortAlreadyInUse) {
  ServiceProcess first;
  SharedListener sharing;
  const struct {
    const char* holder;
    int port;
  } cases[] = {{"another service", first.port()}, {"a program that shares its port", sharing.port()}};
  for (const auto& c : cases) {
    const auto outcome = start_on(c.port);
    EXPECT_NE(outcome.exit_code, 0) << c.holder << ": " << outcome.output;
    EXPECT_NE(outcome.output.find("already in use"), std::string::npos) << c.holder << ": " << outcome.output;
    EXPECT_EQ(outcome.output.find("listening on"), std::string::npos) << c.holder << ": " << outcome.output;
  }
  auto client = first.client();
  const auto health = client->Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200) << "the first service keeps its port";
}

}  // namespace
}  // namespace tavrin::service::testing

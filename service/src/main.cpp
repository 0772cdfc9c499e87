// tavrin-service: the local service. See service/README.md for the command line and the routes.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "http/server.h"
#include "http/service_config.h"

int main(int argc, char** argv) {
  using namespace tavrin::service;
  const auto parsed = parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.config) {
    std::fprintf(stderr, "tavrin-service: %s\n%s\n", parsed.error.c_str(), kUsage);
    return 2;
  }

  // Whatever the service creates (the data folder, the database and its journals, the key file) is its
  // user's alone.
  umask(077);
  // Writes to a client that went away must fail, not kill the process.
  signal(SIGPIPE, SIG_IGN);
  // SIGINT and SIGTERM are taken by one thread that stops the server, never by a handler mid-request.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::thread([stop_signals] {
    int received = 0;
    sigwait(&stop_signals, &received);
    request_stop();
  }).detach();

  try {
    return run_service(*parsed.config, [](int port) {
      std::printf("tavrin-service listening on http://127.0.0.1:%d\n", port);
      std::fflush(stdout);
    });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tavrin-service: %s\n", error.what());
    return 1;
  }
}

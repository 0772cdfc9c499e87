// Starts the real tavrin-service binary on a free port with a temporary data folder, for contract tests.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::service::testing {

struct ServiceOptions {
  bool test_controls = true;
  int pace_ms = 0;
  int heartbeat_ms = 15000;
  int token_ttl_seconds = 3600;
  std::vector<std::string> extra_args = {};  // further command-line flags
  std::string binary = {};                   // the program to start; empty: the sanitizer build's service
};

// The service this build's tests start by default (built with the build's own flags).
std::string default_service_binary();
// The service built without sanitizers and optimised, as it ships; empty when this build has none.
std::string release_service_binary();

class ServiceProcess {
 public:
  explicit ServiceProcess(ServiceOptions options = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::unique_ptr<httplib::Client> client() const;

  // SIGTERM and wait; the data folder stays.
  void stop();
  // SIGKILL and wait, as a crash would end it.
  void kill();
  // Waits for the process to end by itself (for example after the "stop" test control).
  int wait_for_exit();
  // Starts again on the same port with the same data.
  void restart();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  void launch(int port);
  ServiceOptions options_;
  std::filesystem::path data_dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tavrin::service::testing

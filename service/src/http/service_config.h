// Command-line configuration of tavrin-service.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::service {

// Connections served at once; one beyond either cap is answered 503 and closed.
struct ConnectionCaps {
  size_t total = 2048;
  size_t per_client = 1280;  // per client address
};

struct ServiceConfig {
  int port = 3847;
  std::string data_dir;  // empty: the default folder; ":memory:" keeps everything in memory
  bool test_controls = false;
  std::chrono::seconds token_ttl{3600};
  std::chrono::seconds refresh_ttl{30LL * 24 * 3600};
  std::chrono::milliseconds pace{25};
  std::chrono::milliseconds heartbeat{15000};
  bool feedback_unavailable = false;  // POST /feedback answers 503, as a server without feedback set up
  bool payments_off = false;          // billing reports configured false and refuses checkout
  ConnectionCaps connection_caps;
};

struct ConfigResult {
  std::optional<ServiceConfig> config;
  std::string error;  // set when config is empty
};

ConfigResult parse_arguments(const std::vector<std::string>& args);

// $XDG_DATA_HOME/tavrin-service, else ~/.local/share/tavrin-service.
std::string default_data_dir();

inline constexpr const char* kUsage =
    "usage: tavrin-service [--port N] [--data DIR] [--test-controls] [--token-ttl SECONDS] [--refresh-ttl "
    "SECONDS] "
    "[--pace-ms MS] "
    "[--heartbeat-ms MS] [--max-connections N] [--max-client-connections N] [--feedback-unavailable] "
    "[--payments-off]";

}  // namespace tavrin::service

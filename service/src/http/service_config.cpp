/*
 * Turns the command-line words into a ServiceConfig in one pass from left to right, stopping at
 * the first bad option with an error text and no config. Options that stand alone are handled
 * first; the others take the next word as their value, and numbers go through parse_number before
 * they are stored. The environment is read only at the end, when no data folder was given.
 */
#include "http/service_config.h"

#include <charconv>
#include <cstdlib>

namespace tavrin::service {
namespace {

// Both bounds are inclusive. from_chars skips no spaces and accepts no plus sign, and the ptr
// check refuses leftovers: "80x" reads 80, stops at the x and answers nothing. Empty text and
// numbers too big for long long come back through ec.
std::optional<long long> parse_number(const std::string& text, long long min, long long max) {
  long long value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < min || value > max) return std::nullopt;
  return value;
}

}  // namespace

std::string default_data_dir() {
  // A variable that is set but empty counts as unset; otherwise the path would start at the
  // filesystem root.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return std::string(xdg) + "/tavrin-service";
  const char* home = std::getenv("HOME");
  // Without HOME the folder lies below the working directory, as ./.local/share/tavrin-service.
  return std::string(home && *home ? home : ".") + "/.local/share/tavrin-service";
}

ConfigResult parse_arguments(const std::vector<std::string>& args) {
  ServiceConfig config;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "--test-controls") {
      config.test_controls = true;
      continue;
    }
    if (flag == "--feedback-unavailable") {
      config.feedback_unavailable = true;
      continue;
    }
    if (flag == "--payments-off") {
      config.payments_off = true;
      continue;
    }
    // Options without a value must be matched above this point, because everything below consumes
    // the next word, even one that looks like an option.
    if (i + 1 >= args.size()) return {std::nullopt, flag + " needs a value"};
    const std::string& value = args[++i];
    auto number = [&](long long min, long long max) { return parse_number(value, min, max); };
    if (flag == "--port") {
      const auto port = number(0, 65535);
      if (!port) return {std::nullopt, "--port must be 0..65535"};
      config.port = static_cast<int>(*port);
    } else if (flag == "--data") {
      if (value.empty()) return {std::nullopt, "--data must not be empty"};
      config.data_dir = value;
    } else if (flag == "--token-ttl") {
      // The upper bound is ten years of 365 days, 315360000 seconds; the LL keeps the product in
      // 64-bit arithmetic.
      const auto seconds = number(1, 10LL * 365 * 24 * 3600);
      if (!seconds) return {std::nullopt, "--token-ttl must be a positive number of seconds"};
      config.token_ttl = std::chrono::seconds(*seconds);
    } else if (flag == "--refresh-ttl") {
      const auto seconds = number(1, 10LL * 365 * 24 * 3600);
      if (!seconds) return {std::nullopt, "--refresh-ttl must be a positive number of seconds"};
      config.refresh_ttl = std::chrono::seconds(*seconds);
    } else if (flag == "--max-connections") {
      const auto count = number(1, 100000);
      if (!count) return {std::nullopt, "--max-connections must be 1..100000"};
      config.connection_caps.total = static_cast<size_t>(*count);
    } else if (flag == "--max-client-connections") {
      const auto count = number(1, 100000);
      if (!count) return {std::nullopt, "--max-client-connections must be 1..100000"};
      config.connection_caps.per_client = static_cast<size_t>(*count);
    } else if (flag == "--pace-ms") {
      const auto ms = number(0, 60000);
      if (!ms) return {std::nullopt, "--pace-ms must be 0..60000"};
      config.pace = std::chrono::milliseconds(*ms);
    } else if (flag == "--heartbeat-ms") {
      const auto ms = number(10, 3600000);
      if (!ms) return {std::nullopt, "--heartbeat-ms must be 10..3600000"};
      config.heartbeat = std::chrono::milliseconds(*ms);
    } else {
      return {std::nullopt, "unknown option " + flag};
    }
  }
  // An empty --data was refused above, so empty here means the option was not given.
  if (config.data_dir.empty()) config.data_dir = default_data_dir();
  return {config, {}};
}

}  // namespace tavrin::service

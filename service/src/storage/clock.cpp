/*
 * Reads the system clock in milliseconds and formats such values as UTC text.
 */
#include "storage/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tavrin::service {

int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string iso8601(int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[96];
  // The time is split into whole seconds and a remainder: 1500 gives 1 and 500, so the text is
  // 1970-01-01T00:00:01.500Z.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms % 1000));
  return buffer;
}

}  // namespace tavrin::service

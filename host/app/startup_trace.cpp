/*
 * Prints one line to stderr per call once tracing is found to be on; the first call reads the
 * environment and its answer holds for the rest of the process.
 */
#include "app/startup_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavrin::host {

void traceStartup(const char* step) {
  static const bool enabled = [] {
    const char* value = std::getenv("TAVRIN_STARTUP_TRACE");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  if (!enabled) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const double ms = std::chrono::duration<double, std::milli>(now).count();
  std::fprintf(stderr, "tavrin-trace %s %.1f\n", step, ms);
}

}  // namespace tavrin::host

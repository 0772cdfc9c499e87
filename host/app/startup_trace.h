// Start-up timestamps for profiling the launch: with TAVRIN_STARTUP_TRACE=1 in the environment, each
// step prints "tavrin-trace STEP MILLISECONDS" (wall clock, milliseconds since the epoch) to stderr,
// comparable with the page's performance.timeOrigin. Silent otherwise.
#pragma once

namespace tavrin::host {

void traceStartup(const char* step);

}  // namespace tavrin::host

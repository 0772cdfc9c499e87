// The GTK main loop as the rest of the host reaches it: work handed to it from any thread, and the
// moment it ends, after which such work is dropped (the window and the page are gone by then).
#pragma once

#include <functional>

namespace tavrin::host {

// Runs the task on the main loop; callable from any thread. A task given after the loop has ended,
// or still queued when it ends, is dropped without running. An exception escaping the task ends
// there.
void runOnMainLoop(std::function<void()> task);

// From now on runOnMainLoop drops its tasks. Called by runMainLoop when the loop returns.
void markMainLoopEnded();

// Names the calling thread as the one the main loop runs on, once the toolkit is up. Until then
// (window-free programs and tests) every thread counts as the main loop's.
void claimMainLoopThread();

// Whether the caller runs on the main loop's thread.
bool onMainLoopThread();

// Reports the misuse on standard error and aborts; assertOnMainLoop's failure path.
[[noreturn]] void mainLoopMisuse();

// Stops a debug build where a main-loop-only function is called from another thread (the toolkit and
// the engine are not thread-safe); nothing in a release build.
inline void assertOnMainLoop() {
#ifndef NDEBUG
  if (!onMainLoopThread()) mainLoopMisuse();
#endif
}

// Runs gtk_main until it is quit, then marks the loop ended. Main loop only.
void runMainLoop();

}  // namespace tavrin::host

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

// Runs gtk_main until it is quit, then marks the loop ended.
void runMainLoop();

}  // namespace tavrin::host

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "app/main_loop.h"

namespace tavrin::host {
namespace {

void iterateWhilePending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// The loop's end is for good, so this runs in a child process of its own.
TEST(MainLoopDeathTest, TasksGivenAfterTheLoopEndedAreDroppedWithoutRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // This thread plays the running loop: it owns the context, so other threads' tasks queue.
        g_main_context_acquire(nullptr);
        std::atomic<int> ran{0};
        auto fromWorker = [](std::function<void()> task) {
          std::thread([&] { runOnMainLoop(task); }).join();
        };
        fromWorker([&] { ++ran; });
        fromWorker([] { throw 1; });  // ends in the wrapper, not in GLib
        iterateWhilePending();
        const bool ranWhileAlive = ran == 1;

        fromWorker([&] { ++ran; });  // queued, then the loop ends
        markMainLoopEnded();
        fromWorker([&] { ++ran; });  // a reply arriving afterwards
        iterateWhilePending();
        std::exit(ranWhileAlive && ran == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavrin::host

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

// Once the toolkit is up, a main-loop-only call from a worker thread stops a debug build at the call,
// instead of racing the toolkit; the main loop's own thread passes.
TEST(MainLoopDeathTest, AMainLoopOnlyCallFromAnotherThreadStops) {
#ifdef NDEBUG
  GTEST_SKIP() << "checked in debug builds only";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        claimMainLoopThread();
        assertOnMainLoop();
        std::thread([] { assertOnMainLoop(); }).join();
      },
      "main-loop-only function was called from another thread");
  EXPECT_EXIT(
      {
        claimMainLoopThread();
        assertOnMainLoop();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavrin::host

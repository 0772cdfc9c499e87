/*
 * Checks that a command pool keeps to its number of threads, finishes queued tasks before its
 * destructor returns, and goes on after a task throws. A gate holds tasks inside their threads,
 * which lets the test count them and destroy the pool while others still wait.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/command_pool.h"

namespace tavrin::host {
namespace {

// Tasks that hold their thread until the test lets them go.
class Gate {
 public:
  void enter() {
    std::unique_lock lock(mutex_);
    ++inside_;
    peak_ = std::max(peak_, inside_);
    // Entering tasks and waitForInside share one condition variable, so all waiters are woken:
    // notify_one could pick a task waiting for open_ and leave the test asleep.
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --inside_;
  }
  void waitForInside(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return inside_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int peak() {
    std::lock_guard lock(mutex_);
    return peak_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  int peak_ = 0;
  bool open_ = false;
};

TEST(CommandPool, RunsAtMostItsThreadsAtOnceAndDrainsEverythingBeforeItGoes) {
  Gate gate;
  std::atomic<int> finished{0};
  std::thread opener;
  {
    CommandPool pool(2);
    for (int i = 0; i < 6; ++i) {
      pool.submit([&] {
        gate.enter();
        ++finished;
      });
    }
    gate.waitForInside(2);
    // The pool goes while two tasks hold their threads and four wait: all six still run.
    opener = std::thread([&] { gate.open(); });
  }
  opener.join();
  EXPECT_EQ(finished.load(), 6);
  EXPECT_EQ(gate.peak(), 2);
}

TEST(CommandPool, ATaskThatThrowsLeavesThePoolWorking) {
  std::atomic<int> ran{0};
  {
    CommandPool pool(1);
    pool.submit([] { throw std::runtime_error("command fault"); });
    // With a single thread, this task runs only if the exception before it neither ended the
    // process nor stopped the queue.
    pool.submit([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace tavrin::host

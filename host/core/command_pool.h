// A fixed number of threads that run host commands, which may wait (the sign-in capture for
// minutes), away from the window's main loop. Destroying the pool drains it: whatever was handed
// in still runs, and every thread has ended before the destructor returns, so no command outlives
// the objects it uses.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin::host {

class CommandPool {
 public:
  explicit CommandPool(std::size_t threads);
  ~CommandPool();
  CommandPool(const CommandPool&) = delete;
  CommandPool& operator=(const CommandPool&) = delete;

  // Queues the task; it runs as soon as a thread is free. An exception escaping it is dropped.
  void submit(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace tavrin::host

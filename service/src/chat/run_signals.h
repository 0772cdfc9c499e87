// Wakes what waits on the service: the notification streams when something is published, and everyone
// when the service stops. (A run's frames wake the streams following it through the run feed.)
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tavrin::service {

class RunSignals {
 public:
  // Something other than a run's frames changed (a notification was published).
  uint64_t version() const {
    std::lock_guard lock(mutex_);
    return version_;
  }
  void notify() {
    {
      std::lock_guard lock(mutex_);
      ++version_;
    }
    changed_.notify_all();
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    stopped_.notify_all();
  }
  bool stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }
  // Waits until notify() was called after `seen`, the service stops, or the timeout passes.
  // Answers true when something changed.
  bool wait_for_change(uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return version_ != seen || stopping_; });
    return version_ != seen;
  }
  // Sleeps for `duration` unless the service stops first; answers false when it stopped.
  bool pause(std::chrono::milliseconds duration) const {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, duration, [&] { return stopping_; });
  }
  // Sleeps until `until` unless the service stops first; answers false when it stopped. Notifications do
  // not wake it, so a thousand runs sleeping between frames cost nothing when one is published.
  bool pause_until(std::chrono::steady_clock::time_point until) const {
    std::unique_lock lock(mutex_);
    return !stopped_.wait_until(lock, until, [&] { return stopping_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::condition_variable stopped_;
  uint64_t version_ = 0;
  bool stopping_ = false;
};

}  // namespace tavrin::service

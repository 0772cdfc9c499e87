// Wakes what waits on the service: the stream following one run when that run commits a frame, the
// notification streams when anything else changes, and everyone when the service stops.
//
// A run's commits wake only the streams that follow that run: with a thousand streams open, waking all of
// them on every frame of every run would keep them all re-reading the database.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tavrin::service {

class RunSignals {
  struct Followed {
    uint64_t version = 0;
    int followers = 0;
    std::condition_variable changed;
  };

 public:
  // Interest in one run's commits, for as long as it lives. Commits of a run nobody follows wake no one, so
  // a stream takes this before it first reads the run's frames.
  class RunWatch {
   public:
    RunWatch(RunSignals& signals, std::string run_id) : signals_(signals), run_id_(std::move(run_id)) {
      std::lock_guard lock(signals_.mutex_);
      auto& slot = signals_.followed_[run_id_];
      if (!slot) slot = std::make_unique<Followed>();
      ++slot->followers;
      followed_ = slot.get();
    }
    ~RunWatch() {
      std::lock_guard lock(signals_.mutex_);
      if (--followed_->followers == 0) signals_.followed_.erase(run_id_);
    }
    RunWatch(const RunWatch&) = delete;
    RunWatch& operator=(const RunWatch&) = delete;

    uint64_t version() const {
      std::lock_guard lock(signals_.mutex_);
      return followed_->version;
    }
    // Waits until the run committed after `seen`, the service stops, or the timeout passes; true when the
    // run changed.
    bool wait_for_change(uint64_t seen, std::chrono::milliseconds timeout) const {
      std::unique_lock lock(signals_.mutex_);
      followed_->changed.wait_for(lock, timeout,
                                  [&] { return followed_->version != seen || signals_.stopping_; });
      return followed_->version != seen;
    }

   private:
    RunSignals& signals_;
    std::string run_id_;
    Followed* followed_;  // owned by signals_.followed_ while any watch of the run lives
  };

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
  // A run committed a frame.
  void notify_run(std::string_view run_id) {
    std::lock_guard lock(mutex_);
    const auto found = followed_.find(run_id);
    if (found == followed_.end()) return;
    ++found->second->version;
    found->second->changed.notify_all();
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    for (auto& [id, slot] : followed_) slot->changed.notify_all();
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

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, std::unique_ptr<Followed>, std::less<>> followed_;
  uint64_t version_ = 0;
  bool stopping_ = false;
};

}  // namespace tavrin::service

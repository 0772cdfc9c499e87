// The frames of runs in progress, kept in memory as they commit, so a stream following a run is handed
// each frame as it lands instead of reading it back from the database. The database stays the source for
// everything else: runs that ended before a stream came, frames a long run no longer keeps in memory, and
// every run after a restart.
//
// Each run has a log of its own, with its own lock and wakeup, so a thousand runs streaming at once do not
// contend with each other. A log is dropped once its run has ended and nobody follows it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::service {

// One committed frame of a run; `data` is the stored JSON text, exactly what the database holds, so a
// frame delivered live is byte for byte the frame a replay delivers.
struct FeedFrame {
  int64_t seq = 0;
  std::string type;
  std::string data;
  std::string created_at;
  int64_t created_ms = 0;
};

class RunFeed {
  struct Log;

 public:
  // Frames a log keeps; a stream further behind reads the older ones from the database.
  static constexpr size_t kKeptFrames = 2048;

  RunFeed();
  ~RunFeed();
  RunFeed(const RunFeed&) = delete;
  RunFeed& operator=(const RunFeed&) = delete;

  // Starts the log of a run just accepted, holding its first committed frame.
  void open(const std::string& run_id, FeedFrame first);
  // Adds a committed frame; `last` when it is the run's final one. Frames of a run come in seq order.
  void publish(std::string_view run_id, FeedFrame frame, bool last);
  // The run cannot move any more (its writes failed): its followers finish from the database.
  void end(std::string_view run_id);
  // Wakes every follower for the service's stop.
  void stop();

  // What a stream reads of the log: the frames after its cursor, or `covered` false when the log no
  // longer (or never) held the frame right after the cursor.
  struct Read {
    std::vector<std::shared_ptr<const FeedFrame>> frames;
    bool covered = false;
    bool ended = false;  // nothing will follow these frames
    uint64_t version = 0;
  };

  class Follower {
   public:
    Follower() = default;
    ~Follower();
    Follower(Follower&& other) noexcept;
    Follower& operator=(Follower&& other) noexcept;
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    // False when the run has no log in memory: its frames are read from the database.
    bool in_memory() const { return log_ != nullptr; }
    Read after(int64_t cursor, size_t limit) const;
    // Waits until a frame after `seen` is published, the run ends, the service stops, or the timeout
    // passes.
    void wait_for_change(uint64_t seen, std::chrono::milliseconds timeout) const;

   private:
    friend class RunFeed;
    Follower(RunFeed* feed, std::string run_id, std::shared_ptr<Log> log)
        : feed_(feed), run_id_(std::move(run_id)), log_(std::move(log)) {}
    void release();
    RunFeed* feed_ = nullptr;
    std::string run_id_;
    std::shared_ptr<Log> log_;
  };

  // Follows the run's log when it has one.
  Follower follow(const std::string& run_id);
  // How many runs are held in memory (for tests).
  size_t held_runs() const;

 private:
  void unfollow(const std::string& run_id, const std::shared_ptr<Log>& log);
  std::shared_ptr<Log> find(std::string_view run_id) const;

  mutable std::mutex mutex_;  // guards logs_ and every log's followers count
  std::map<std::string, std::shared_ptr<Log>, std::less<>> logs_;
  bool stopping_ = false;
};

}  // namespace tavrin::service

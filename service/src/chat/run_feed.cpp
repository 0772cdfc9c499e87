/*
 * Holds recent frames of running runs in per-run logs and hands them to followers, which read with
 * after() and sleep in wait_for_change() until the log's version moves. Two kinds of lock are in
 * play: the feed's mutex guards the map and the follower counts, while a log's own mutex guards
 * its frames and flags. No function here holds both at once, so there is no lock order to respect.
 * Followers share ownership of their log, so erasing it from the map does not pull it away from
 * them.
 */
#include "chat/run_feed.h"

#include <utility>

namespace tavrin::service {

struct RunFeed::Log {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::deque<std::shared_ptr<const FeedFrame>> frames;  // consecutive seqs
  // Moves on each publish() and end(). A follower waits on the version it last read, so a change
  // between reading and waiting is not missed.
  uint64_t version = 0;
  bool ended = false;
  bool stopping = false;
  int followers = 0;  // guarded by the feed's lock, not this one
};

RunFeed::RunFeed() = default;
RunFeed::~RunFeed() = default;

void RunFeed::open(const std::string& run_id, FeedFrame first) {
  auto log = std::make_shared<Log>();
  log->frames.push_back(std::make_shared<const FeedFrame>(std::move(first)));
  std::lock_guard lock(mutex_);
  // Taken under the feed's lock: a log opened after stop() starts out stopping, and one opened
  // before it is in the map for stop() to find.
  log->stopping = stopping_;
  logs_[run_id] = std::move(log);
}

std::shared_ptr<RunFeed::Log> RunFeed::find(std::string_view run_id) const {
  std::lock_guard lock(mutex_);
  const auto found = logs_.find(run_id);
  return found == logs_.end() ? nullptr : found->second;
}

void RunFeed::publish(std::string_view run_id, FeedFrame frame, bool last) {
  const auto log = find(run_id);
  if (!log) return;
  {
    std::lock_guard lock(log->mutex);
    // A frame that does not follow the last one held would leave a hole: start over from it, and let
    // streams behind it read the database.
    if (!log->frames.empty() && log->frames.back()->seq + 1 != frame.seq) log->frames.clear();
    log->frames.push_back(std::make_shared<const FeedFrame>(std::move(frame)));
    if (log->frames.size() > kKeptFrames) log->frames.pop_front();
    log->ended = log->ended || last;
    ++log->version;
  }
  log->changed.notify_all();
  if (last) {
    std::lock_guard lock(mutex_);
    const auto found = logs_.find(run_id);
    // The feed's lock was free since find(), so the map is checked again to still hold this same
    // log, not another under the same id.
    if (found != logs_.end() && found->second == log && log->followers == 0) logs_.erase(found);
  }
}

void RunFeed::end(std::string_view run_id) {
  const auto log = find(run_id);
  if (!log) return;
  {
    std::lock_guard lock(log->mutex);
    log->ended = true;
    ++log->version;
  }
  log->changed.notify_all();
  std::lock_guard lock(mutex_);
  const auto found = logs_.find(run_id);
  if (found != logs_.end() && found->second == log && log->followers == 0) logs_.erase(found);
}

void RunFeed::stop() {
  std::vector<std::shared_ptr<Log>> logs;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The handles are copied so that the logs are locked only after the feed's lock is released.
    for (const auto& [id, log] : logs_) logs.push_back(log);
  }
  for (const auto& log : logs) {
    {
      std::lock_guard lock(log->mutex);
      log->stopping = true;
    }
    log->changed.notify_all();
  }
}

RunFeed::Follower RunFeed::follow(const std::string& run_id) {
  std::lock_guard lock(mutex_);
  const auto found = logs_.find(run_id);
  if (found == logs_.end()) return {};
  // Counted under the same lock as the lookup, so publish() or end() cannot erase the log in
  // between.
  ++found->second->followers;
  return Follower(this, run_id, found->second);
}

size_t RunFeed::held_runs() const {
  std::lock_guard lock(mutex_);
  return logs_.size();
}

void RunFeed::unfollow(const std::string& run_id, const std::shared_ptr<Log>& log) {
  bool ended = false;
  {
    std::lock_guard lock(log->mutex);
    ended = log->ended;
  }
  std::lock_guard lock(mutex_);
  if (--log->followers > 0 || !ended) return;
  const auto found = logs_.find(run_id);
  if (found != logs_.end() && found->second == log) logs_.erase(found);
}

RunFeed::Follower::~Follower() {
  release();
}

RunFeed::Follower::Follower(Follower&& other) noexcept
    : feed_(std::exchange(other.feed_, nullptr)),
      run_id_(std::move(other.run_id_)),
      log_(std::move(other.log_)) {}

RunFeed::Follower& RunFeed::Follower::operator=(Follower&& other) noexcept {
  if (this != &other) {
    release();
    feed_ = std::exchange(other.feed_, nullptr);
    run_id_ = std::move(other.run_id_);
    log_ = std::move(other.log_);
  }
  return *this;
}

void RunFeed::Follower::release() {
  if (feed_ && log_) feed_->unfollow(run_id_, log_);
  feed_ = nullptr;
  log_.reset();
}

// With frames 5 to 9 held, cursor 6 and limit 2, this gives 7 and 8 (indexes 2 and 3) and clears
// ended, as 9 remains. Cursor 4 is still covered; cursor 3 needs frame 4 and is not.
RunFeed::Read RunFeed::Follower::after(int64_t cursor, size_t limit) const {
  Read read;
  if (!log_) return read;
  std::lock_guard lock(log_->mutex);
  read.version = log_->version;
  read.ended = log_->ended;
  if (log_->frames.empty()) return read;
  const int64_t first = log_->frames.front()->seq;
  const int64_t last = log_->frames.back()->seq;
  // Covered when the next frame the stream needs is held, or not committed yet.
  read.covered = first <= cursor + 1;
  if (!read.covered) return read;
  for (int64_t seq = cursor + 1; seq <= last && read.frames.size() < limit; ++seq) {
    read.frames.push_back(log_->frames[static_cast<size_t>(seq - first)]);
  }
  // More frames remain to hand over: the run has not ended for this stream yet.
  if (cursor + static_cast<int64_t>(read.frames.size()) < last) read.ended = false;
  return read;
}

void RunFeed::Follower::wait_for_change(uint64_t seen, std::chrono::milliseconds timeout) const {
  if (!log_) return;
  std::unique_lock lock(log_->mutex);
  log_->changed.wait_for(lock, timeout,
                         [&] { return log_->version != seen || log_->ended || log_->stopping; });
}

}  // namespace tavrin::service

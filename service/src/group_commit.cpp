/*
 * Funnels writes from many threads through one writer thread. run() queues a write with a promise
 * and blocks on its future; loop() takes the whole queue, and commit() executes it inside one
 * outer write before settling the promises. The mutex guards the queue and stop flag, not the
 * database work.
 */
#include "group_commit.h"

#include <exception>
#include <optional>

namespace tavrin::service {

GroupCommit::GroupCommit(Database& db) : db_(db), writer_([this] { loop(); }) {}

GroupCommit::~GroupCommit() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_one();
  writer_.join();
}

int64_t GroupCommit::run(Write write) {
  auto pending = std::make_unique<Pending>();
  pending->write = std::move(write);
  auto done = pending->done.get_future();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(pending));
  }
  queued_.notify_one();
  return done.get();
}

void GroupCommit::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    // Empty here means stopping, so writes queued before the stop are still committed.
    if (queue_.empty()) return;
    auto batch = std::move(queue_);
    queue_.clear();
    // Released during the commit, so callers can queue the next batch meanwhile.
    lock.unlock();
    commit(batch);
    lock.lock();
  }
}

void GroupCommit::commit(std::vector<std::unique_ptr<Pending>>& batch) {
  std::vector<std::optional<int64_t>> results(batch.size());
  std::vector<std::exception_ptr> failures(batch.size());
  std::exception_ptr whole;
  try {
    db_.write([&](const Connection&) {
      for (size_t i = 0; i < batch.size(); ++i) {
        try {
          results[i] = db_.write(batch[i]->write);
        } catch (...) {
          // Caught inside the outer write, so the remaining writes still run.
          failures[i] = std::current_exception();
        }
      }
    });
  } catch (...) {
    // The transaction itself failed: nothing of the batch was kept.
    whole = std::current_exception();
  }
  // Settled only after the outer write returns: a failed commit overrides even writes that had
  // succeeded.
  for (size_t i = 0; i < batch.size(); ++i) {
    if (whole || failures[i]) {
      batch[i]->done.set_exception(whole ? whole : failures[i]);
    } else {
      batch[i]->done.set_value(*results[i]);
    }
  }
}

}  // namespace tavrin::service

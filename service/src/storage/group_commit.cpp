#include "storage/group_commit.h"

#include <exception>
#include <future>

namespace tavrin::service {

GroupCommit::GroupCommit(Database& db, EndsBatch ends_batch)
    : db_(db), ends_batch_(std::move(ends_batch)), writer_([this] { loop(); }) {}

GroupCommit::~GroupCommit() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_one();
  writer_.join();
}

int64_t GroupCommit::run(Write write) {
  auto failure = std::make_shared<std::exception_ptr>();
  auto done = std::make_shared<std::promise<int64_t>>();
  auto answer = done->get_future();
  // The write's own failure is kept here, so the caller sees it rather than a bare "not committed".
  post(
      [failure, write = std::move(write)](const Connection& sql) {
        try {
          return write(sql);
        } catch (...) {
          *failure = std::current_exception();
          throw;
        }
      },
      [failure, done](std::optional<int64_t> result) {
        if (result) {
          done->set_value(*result);
        } else {
          done->set_exception(
              *failure ? *failure : std::make_exception_ptr(StorageError("the write was not committed")));
        }
      });
  return answer.get();
}

void GroupCommit::post(Write write, Committed committed) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(write), std::move(committed)});
  }
  queued_.notify_one();
}

void GroupCommit::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) return;
    auto batch = std::move(queue_);
    queue_.clear();
    lock.unlock();
    for (size_t from = 0; from < batch.size();) from = commit(batch, from);
    lock.lock();
  }
}

size_t GroupCommit::commit(std::vector<Pending>& batch, size_t from) {
  std::vector<std::optional<int64_t>> results;
  bool whole_failed = false;
  try {
    db_.write([&](const Connection&) {
      results.clear();
      for (size_t i = from; i < batch.size(); ++i) {
        std::optional<int64_t> result;
        try {
          result = db_.write(batch[i].write);
        } catch (...) {
          // Undone alone by its savepoint; its caller hears of it below.
        }
        results.push_back(result);
        if (result && ends_batch_ && ends_batch_(*result)) break;
      }
    });
  } catch (...) {
    // The transaction itself failed: nothing of the batch was kept.
    whole_failed = true;
  }
  for (size_t i = 0; i < results.size(); ++i) {
    if (batch[from + i].committed) batch[from + i].committed(whole_failed ? std::nullopt : results[i]);
  }
  // A failed transaction may have stopped before trying every write; those fail with it.
  if (whole_failed) {
    for (size_t i = from + results.size(); i < batch.size(); ++i) {
      if (batch[i].committed) batch[i].committed(std::nullopt);
    }
    return batch.size();
  }
  return from + results.size();
}

}  // namespace tavrin::service

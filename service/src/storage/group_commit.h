// Many small writes of concurrent callers committed together. Callers hand over their writes; one writer
// thread commits whatever has queued up meanwhile in one transaction, each write in a savepoint of its own,
// in the order they were handed over. A lone write commits at once (nothing waits for a batch to fill),
// while a thousand runs streaming at once share a few transactions instead of paying for one each.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "storage/database.h"

namespace tavrin::service {

class GroupCommit {
 public:
  using Write = std::function<int64_t(const Connection&)>;
  // Called on the writer thread once the write's transaction is committed, with the write's answer, or
  // with nothing when the write threw (it is undone alone) or the transaction failed.
  using Committed = std::function<void(std::optional<int64_t>)>;
  // A write whose answer satisfies it ends its transaction: the writes after it wait for the next one.
  using EndsBatch = std::function<bool(int64_t)>;

  explicit GroupCommit(Database& db, EndsBatch ends_batch = {});
  // Commits what is queued, then stops the writer.
  ~GroupCommit();
  GroupCommit(const GroupCommit&) = delete;
  GroupCommit& operator=(const GroupCommit&) = delete;

  // Answers once the write is committed; a write that throws is undone alone and its failure rethrown here.
  int64_t run(Write write);
  // Queues the write and answers at once; `committed` hears how it went.
  void post(Write write, Committed committed);

 private:
  struct Pending {
    Write write;
    Committed committed;
  };
  void loop();
  // Commits the batch from `from` on, up to a write that ends it; answers where the next batch starts.
  size_t commit(std::vector<Pending>& batch, size_t from);

  Database& db_;
  EndsBatch ends_batch_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::vector<Pending> queue_;
  bool stopping_ = false;
  std::thread writer_;  // last, so it starts once everything it uses exists
};

}  // namespace tavrin::service

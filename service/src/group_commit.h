// Many small writes of concurrent callers committed together. Each caller hands over its write and waits
// for the transaction that holds it; one writer thread commits whatever has queued up meanwhile in one
// transaction, each write in a savepoint of its own. A lone write commits at once (nothing waits for a
// batch to fill), while a thousand runs streaming at once share a few transactions instead of paying for
// one each.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "database.h"

namespace tavrin::service {

class GroupCommit {
 public:
  using Write = std::function<int64_t(const Connection&)>;

  explicit GroupCommit(Database& db);
  // Commits what is queued, then stops the writer.
  ~GroupCommit();
  GroupCommit(const GroupCommit&) = delete;
  GroupCommit& operator=(const GroupCommit&) = delete;

  // Answers once the write is committed; a write that throws is undone alone and its failure rethrown here.
  int64_t run(Write write);

 private:
  struct Pending {
    Write write;
    std::promise<int64_t> done;
  };
  void loop();
  void commit(std::vector<std::unique_ptr<Pending>>& batch);

  Database& db_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::vector<std::unique_ptr<Pending>> queue_;
  bool stopping_ = false;
  std::thread writer_;  // last, so it starts once everything it uses exists
};

}  // namespace tavrin::service

// What became of each named import upload, so a client whose answer timed out can ask instead of
// guessing: still under way, finished (with the answer it would have had), or never seen. Kept in memory
// for the most recent uploads only; after a restart the client sends again, which is safe as imports
// are idempotent.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tavrin::service {

struct ImportReceipt {
  bool done = false;
  int status = 0;    // the answer's status, once done
  std::string body;  // the answer's JSON, once done
};

class ImportReceipts {
 public:
  explicit ImportReceipts(size_t capacity = 4096) : capacity_(capacity) {}

  void begin(const std::string& user_id, const std::string& key);
  void finish(const std::string& user_id, const std::string& key, int status, std::string body);
  // The upload ended without an answer worth keeping (the service failed): forget it.
  void forget(const std::string& user_id, const std::string& key);
  std::optional<ImportReceipt> find(const std::string& user_id, const std::string& key) const;

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mutex_;
  std::map<Key, ImportReceipt> receipts_;
  std::deque<Key> order_;  // oldest first, to drop past the capacity
  size_t capacity_;
};

}  // namespace tavrin::service

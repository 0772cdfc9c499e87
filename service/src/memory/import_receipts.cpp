/*
 * Keeps one receipt per user and key in a map, with one mutex held through each call. An upload
 * calls begin, then finish or forget; find hands out a copy, so callers hold nothing that needs
 * the lock.
 */
#include "memory/import_receipts.h"

namespace tavrin::service {

void ImportReceipts::begin(const std::string& user_id, const std::string& key) {
  std::lock_guard guard(mutex_);
  Key id{user_id, key};
  // Beginning a key that is still held resets its receipt to under way without queueing it a
  // second time.
  if (receipts_.insert_or_assign(id, ImportReceipt{}).second) order_.push_back(std::move(id));
  while (order_.size() > capacity_) {
    receipts_.erase(order_.front());
    order_.pop_front();
  }
}

void ImportReceipts::finish(const std::string& user_id, const std::string& key, int status,
                            std::string body) {
  std::lock_guard guard(mutex_);
  const auto it = receipts_.find({user_id, key});
  // A receipt that was dropped or forgotten in the meantime is not brought back.
  if (it != receipts_.end()) it->second = {true, status, std::move(body)};
}

void ImportReceipts::forget(const std::string& user_id, const std::string& key) {
  std::lock_guard guard(mutex_);
  receipts_.erase({user_id, key});
}

std::optional<ImportReceipt> ImportReceipts::find(const std::string& user_id, const std::string& key) const {
  std::lock_guard guard(mutex_);
  const auto it = receipts_.find({user_id, key});
  if (it == receipts_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tavrin::service

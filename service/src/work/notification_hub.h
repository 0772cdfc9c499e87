// Notifications: stored per user, followed live by the notification streams, marked read, and claimed by
// exactly one of the user's clients.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chat/run_signals.h"
#include "storage/clock.h"
#include "storage/database.h"

namespace tavrin::service {

struct NotificationDraft {
  std::string kind;
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> chat_thread_id;
  // Streams announce it by id only (the client then reads the list) instead of sending it whole.
  bool announce_by_id = false;
};

struct StoredNotification {
  int64_t seq = 0;
  nlohmann::json record;  // {id, kind, title, body?, chatThreadId?, createdAt, read}
  bool by_id = false;
};

enum class ClaimOutcome { kWon, kTaken, kUnknown };

class NotificationHub {
 public:
  NotificationHub(Database& db, RunSignals& signals, Clock clock)
      : db_(db), signals_(signals), clock_(std::move(clock)) {}

  // Stores the notification and wakes the streams; answers its record.
  nlohmann::json publish(const std::string& user_id, const NotificationDraft& draft);

  // The user's notifications, newest first.
  std::vector<nlohmann::json> list(const std::string& user_id);
  // False for an id the user does not have.
  bool mark_read(const std::string& user_id, const std::string& id);
  ClaimOutcome claim(const std::string& user_id, const std::string& id);

  // The seq of the user's latest notification (0 with none), where a new stream starts following.
  int64_t latest_seq(const std::string& user_id);
  // Notifications nobody has read or claimed yet, oldest first: what a client missed while away.
  std::vector<StoredNotification> pending(const std::string& user_id);
  std::vector<StoredNotification> after(const std::string& user_id, int64_t seq);

 private:
  Database& db_;
  RunSignals& signals_;
  Clock clock_;
  std::mutex mutex_;
  std::set<int64_t> by_id_;  // seqs announced by id only; the choice lasts for this process
};

// The data line a stream sends for a notification.
nlohmann::json notification_frame(const StoredNotification& notification);

}  // namespace tavrin::service

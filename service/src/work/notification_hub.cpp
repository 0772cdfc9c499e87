/*
 * Stores notifications in the database and serves them to lists and live streams. Publishing
 * commits a row and then signals; a stream remembers the last seq it sent and asks for the rows
 * after it. Read and claimed are separate flags in the row, and either one keeps it out of the
 * pending set. Which notifications are announced by id only is held in memory under a mutex, apart
 * from the database.
 */
#include "work/notification_hub.h"

#include "storage/secrets.h"

namespace tavrin::service {
namespace {

// Caps the list and also one after() batch; a stream gets the rest by asking again with the last
// seq it sent.
constexpr int kListLimit = 100;
constexpr int kPendingLimit = 20;

// Needs a row selected with the id, kind, title, body, chat_thread_id, created_at and read
// columns. A null body or thread leaves its key out of the record instead of writing a JSON null.
nlohmann::json record_of(const Statement& row) {
  nlohmann::json record = {{"id", row.text("id")},
                           {"kind", row.text("kind")},
                           {"title", row.text("title")},
                           {"createdAt", row.text("created_at")},
                           {"read", row.integer("read") != 0}};
  if (const auto body = row.optional_text("body")) record["body"] = *body;
  if (const auto thread = row.optional_text("chat_thread_id")) record["chatThreadId"] = *thread;
  return record;
}

constexpr const char* kColumns = "seq, id, kind, title, body, chat_thread_id, created_at, read";

}  // namespace

nlohmann::json NotificationHub::publish(const std::string& user_id, const NotificationDraft& draft) {
  const std::string id = new_id("ntf_");
  // The insert does not supply seq, so the value the database gave the row is read back by id
  // within the same write.
  const int64_t seq = db_.write([&](const Connection& sql) {
    sql.run(
        "INSERT INTO notifications (id, user_id, kind, title, body, chat_thread_id, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        id, user_id, draft.kind, draft.title, draft.body, draft.chat_thread_id, iso8601(clock_()));
    auto row = sql.query("SELECT seq FROM notifications WHERE id = ?", id);
    row.step();
    return row.integer("seq");
  });
  if (draft.announce_by_id) {
    // The mark is set before the notify below, so a stream woken by that notify finds it when it
    // looks up the seq.
    std::lock_guard lock(mutex_);
    by_id_.insert(seq);
  }
  signals_.notify();
  // Built from the draft and not from the stored row, so it has no createdAt, unlike the records
  // that record_of makes.
  nlohmann::json record = {{"id", id}, {"kind", draft.kind}, {"title", draft.title}, {"read", false}};
  if (draft.body) record["body"] = *draft.body;
  if (draft.chat_thread_id) record["chatThreadId"] = *draft.chat_thread_id;
  return record;
}

std::vector<nlohmann::json> NotificationHub::list(const std::string& user_id) {
  return db_.read([&](const Connection& sql) {
    std::vector<nlohmann::json> out;
    auto rows = sql.query(
        std::string("SELECT ") + kColumns + " FROM notifications WHERE user_id = ? ORDER BY seq DESC LIMIT ?",
        user_id, kListLimit);
    while (rows.step()) out.push_back(record_of(rows));
    return out;
  });
}

bool NotificationHub::mark_read(const std::string& user_id, const std::string& id) {
  return db_.write([&](const Connection& sql) {
    sql.run("UPDATE notifications SET read = 1 WHERE id = ? AND user_id = ?", id, user_id);
    // The lookup decides the answer, not the update, so marking a notification that is already
    // read still answers true.
    return sql.query("SELECT 1 AS found FROM notifications WHERE id = ? AND user_id = ?", id, user_id).step();
  });
}

ClaimOutcome NotificationHub::claim(const std::string& user_id, const std::string& id) {
  return db_.write([&](const Connection& sql) {
    // One conditional update under the store's lock: of two racing clients exactly one changes the row.
    if (sql.run("UPDATE notifications SET claimed = 1 WHERE id = ? AND user_id = ? AND claimed = 0", id,
                user_id) == 1)
      return ClaimOutcome::kWon;
    // The update changed nothing, either because the row is claimed already or because this user
    // has no such id; the lookup tells which.
    return sql.query("SELECT 1 AS found FROM notifications WHERE id = ? AND user_id = ?", id, user_id).step()
               ? ClaimOutcome::kTaken
               : ClaimOutcome::kUnknown;
  });
}

int64_t NotificationHub::latest_seq(const std::string& user_id) {
  return db_.read([&](const Connection& sql) {
    // MAX over no rows is NULL, which COALESCE turns into 0.
    auto row =
        sql.query("SELECT COALESCE(MAX(seq), 0) AS latest FROM notifications WHERE user_id = ?", user_id);
    return row.step() ? row.integer("latest") : int64_t{0};
  });
}

// A missed notification goes out whole: an old one may no longer be in the list the client would read.
std::vector<StoredNotification> NotificationHub::pending(const std::string& user_id) {
  return db_.read([&](const Connection& sql) {
    std::vector<StoredNotification> out;
    // The inner query picks the newest rows and the outer one turns them back to oldest first.
    // With 25 pending rows of seq 1 to 25, the limit of 20 drops 1 to 5 and the result runs from 6
    // to 25.
    auto select = sql.query(std::string("SELECT * FROM (SELECT ") + kColumns +
                                " FROM notifications WHERE user_id = ? AND read = 0 AND claimed = 0 "
                                "ORDER BY seq DESC LIMIT ?) ORDER BY seq",
                            user_id, kPendingLimit);
    while (select.step()) out.push_back({select.integer("seq"), record_of(select), false});
    return out;
  });
}

std::vector<StoredNotification> NotificationHub::after(const std::string& user_id, int64_t seq) {
  auto rows = db_.read([&](const Connection& sql) {
    std::vector<StoredNotification> out;
    auto select = sql.query(std::string("SELECT ") + kColumns +
                                " FROM notifications WHERE user_id = ? AND seq > ? ORDER BY seq LIMIT ?",
                            user_id, seq, kListLimit);
    while (select.step()) out.push_back({select.integer("seq"), record_of(select), false});
    return out;
  });
  std::lock_guard lock(mutex_);
  // The by-id choice is not in the table, so it is filled in here, after the read has ended; the
  // mutex guards only the set.
  for (auto& row : rows) row.by_id = by_id_.contains(row.seq);
  return rows;
}

nlohmann::json notification_frame(const StoredNotification& notification) {
  if (notification.by_id) return {{"type", "notification_id"}, {"id", notification.record["id"]}};
  return {{"type", "notification"}, {"notification", notification.record}};
}

}  // namespace tavrin::service

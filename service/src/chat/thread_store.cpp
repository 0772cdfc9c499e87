/*
 * Writes and reads conversations: a threads row for each one and its messages, numbered by
 * position. The free functions take a Connection and open no transaction, so a caller combines
 * them inside its own: has_thread or create_thread first, then an append, then touch_thread to
 * move the conversation up the list. ThreadStore opens its own read or write on each call and
 * checks the user id in its queries. A message body is kept as the whole JSON row, which history
 * parses back unchanged.
 */
#include "chat/thread_store.h"

#include <cctype>

#include "chat/chat_title.h"
#include "chat/run_frames.h"
#include "storage/secrets.h"

namespace tavrin::service {
namespace {

// MAX over no rows is NULL, so the first message gets 0; after positions 0, 1 and 2 the next is 3.
// The number is only good while no other writer adds to the thread, so this read and the insert
// that uses it belong in one write transaction.
int64_t next_position(const Connection& sql, const std::string& thread_id) {
  auto next =
      sql.query("SELECT COALESCE(MAX(position) + 1, 0) AS next FROM messages WHERE thread_id = ?", thread_id);
  next.step();
  return next.integer("next");
}

int64_t append_message(const Connection& sql, const std::string& thread_id, const std::string& message_id,
                       const char* role, const nlohmann::json& row) {
  const int64_t position = next_position(sql, thread_id);
  sql.run("INSERT INTO messages (id, thread_id, position, role, body) VALUES (?, ?, ?, ?, ?)", message_id,
          thread_id, position, role, stored_json(row));
  return position;
}

}  // namespace

// A line break ends the title only once some text was kept, so leading empty lines are skipped.
// White space is remembered in `blank` and written as one space when another character follows,
// which also drops it at the end: "\n  Hi   there \nmore" gives "Hi there".
std::string conversation_title(const std::string& message) {
  std::string line;
  bool blank = false;
  for (const char c : message) {
    if (c == '\n' && !line.empty()) break;
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = !line.empty();
      continue;
    }
    if (blank) line.push_back(' ');
    blank = false;
    line.push_back(c);
  }
  if (line.empty()) return "New chat";
  // Count characters, not bytes, so a UTF-8 sequence is never cut.
  std::vector<size_t> starts;
  for (size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  if (starts.size() <= 60) return line;
  // starts[59] is the byte where the 60th character begins, so 59 characters stay and the ellipsis
  // brings the title to 60 at most.
  std::string cut = line.substr(0, starts[59]);
  while (!cut.empty() && cut.back() == ' ') cut.pop_back();
  return cut + "…";
}

std::string create_thread(const Connection& sql, const std::string& user_id, const std::string& first_message,
                          bool anonymous, int64_t now) {
  const std::string id = new_id("thr_");
  sql.run(
      "INSERT INTO threads (id, user_id, title, anonymous, created_at, updated_at, updated_ms) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      id, user_id, chat_title(first_message), anonymous, iso8601(now), iso8601(now), now);
  return id;
}

// The kind has to match as well: an incognito conversation asked for as a durable one answers
// false, the same as an unknown id or another user's.
bool has_thread(const Connection& sql, const std::string& user_id, const std::string& thread_id,
                bool anonymous) {
  return sql
      .query("SELECT 1 FROM threads WHERE id = ? AND user_id = ? AND anonymous = ?", thread_id, user_id,
             anonymous)
      .step();
}

int64_t append_user_message(const Connection& sql, const std::string& thread_id,
                            const std::string& message_id, const std::string& content,
                            const std::string& created_at) {
  const nlohmann::json row = {
      {"id", message_id}, {"role", "user"}, {"content", content}, {"createdAt", created_at}};
  return append_message(sql, thread_id, message_id, "user", row);
}

void append_assistant_message(const Connection& sql, const std::string& thread_id,
                              const nlohmann::json& row) {
  append_message(sql, thread_id, row.value("id", ""), "assistant", row);
}

// Both columns come from one `now`, because list orders by updated_ms but shows updated_at.
void touch_thread(const Connection& sql, const std::string& thread_id, int64_t now) {
  sql.run("UPDATE threads SET updated_at = ?, updated_ms = ? WHERE id = ?", iso8601(now), now, thread_id);
}

std::vector<ThreadSummary> ThreadStore::list(const std::string& user_id) {
  return db_.read([&](const Connection& sql) {
    auto select = sql.query(
        "SELECT id, title, updated_at FROM threads WHERE user_id = ? AND anonymous = 0 "
        "ORDER BY updated_ms DESC, rowid DESC",
        user_id);
    std::vector<ThreadSummary> threads;
    while (select.step()) {
      threads.push_back({select.text("id"), select.text("title"), select.text("updated_at")});
    }
    return threads;
  });
}

std::optional<ThreadHistory> ThreadStore::history(const std::string& user_id, const std::string& thread_id) {
  return db_.read([&](const Connection& sql) -> std::optional<ThreadHistory> {
    auto thread =
        sql.query("SELECT title, updated_at FROM threads WHERE id = ? AND user_id = ?", thread_id, user_id);
    // An unknown id and another user's conversation look the same to the caller. Unlike list, the
    // query does not filter on anonymous, so an incognito conversation can be opened by its id.
    if (!thread.step()) return std::nullopt;
    ThreadHistory history{{thread_id, thread.text("title"), thread.text("updated_at")}, {}};
    auto messages = sql.query("SELECT body FROM messages WHERE thread_id = ? ORDER BY position", thread_id);
    while (messages.step()) history.messages.push_back(nlohmann::json::parse(messages.text("body")));
    return history;
  });
}

bool ThreadStore::remove(const std::string& user_id, const std::string& thread_id) {
  return db_.write([&](const Connection& sql) {
    return sql.run("DELETE FROM threads WHERE id = ? AND user_id = ?", thread_id, user_id) > 0;
  });
}

std::vector<SearchHit> ThreadStore::search(const std::string& user_id, std::string_view text, size_t limit) {
  return db_.read([&](const Connection& sql) { return search_conversations(sql, user_id, text, limit); });
}

}  // namespace tavrin::service

// Conversations and their messages. Durable and incognito turns both write through the helpers here, inside
// their own transactions; the routes read through ThreadStore.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chat/conversation_search.h"
#include "storage/clock.h"
#include "storage/database.h"

namespace tavrin::service {

struct ThreadSummary {
  std::string id;
  std::string title;
  std::string updated_at;
};

struct ThreadHistory {
  ThreadSummary thread;
  std::vector<nlohmann::json> messages;  // each the row the client shows, stored as it was sent
};

// A new conversation titled from its first message; answers its id.
std::string create_thread(const Connection& sql, const std::string& user_id, const std::string& first_message,
                          bool anonymous, int64_t now);
// Whether the user has this conversation, of this kind.
bool has_thread(const Connection& sql, const std::string& user_id, const std::string& thread_id,
                bool anonymous);
// Appends the user's message row and answers its position in the conversation.
int64_t append_user_message(const Connection& sql, const std::string& thread_id,
                            const std::string& message_id, const std::string& content,
                            const std::string& created_at);
// Appends the assistant's reply row (its "id" is the message id).
void append_assistant_message(const Connection& sql, const std::string& thread_id, const nlohmann::json& row);
void touch_thread(const Connection& sql, const std::string& thread_id, int64_t now);

class ThreadStore {
 public:
  explicit ThreadStore(Database& db) : db_(db) {}

  // The user's durable conversations, most recently active first.
  std::vector<ThreadSummary> list(const std::string& user_id);
  std::optional<ThreadHistory> history(const std::string& user_id, const std::string& thread_id);
  bool remove(const std::string& user_id, const std::string& thread_id);
  // The user's saved conversations whose title or messages hold every word of `text`, best first.
  std::vector<SearchHit> search(const std::string& user_id, std::string_view text, size_t limit);

 private:
  Database& db_;
};

// The title a new conversation gets from its first message: its first line, white space collapsed,
// at most 60 characters.
std::string conversation_title(const std::string& message);

}  // namespace tavrin::service

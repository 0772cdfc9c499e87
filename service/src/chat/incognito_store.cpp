/*
 * Keeps incognito conversations in one map, and every public method takes the mutex before
 * touching it. A turn takes two calls: begin records the user message and returns an
 * IncognitoTurn, and finish later uses the ids in that turn to attach the reply. The lock is free
 * between the two, so the conversation may meanwhile be removed, dropped as idle or given further
 * turns.
 */
#include "chat/incognito_store.h"

#include <algorithm>

#include "chat/chat_title.h"
#include "chat/run_frames.h"
#include "storage/secrets.h"

namespace tavrin::service {

// The caller must hold mutex_. begin calls this just before it adds a conversation, so the
// trimming leaves room for one more.
void IncognitoStore::prune(const std::string& user_id, int64_t now) {
  // This sweep covers every user, so conversations of people who never come back are freed when
  // anyone starts a new one.
  std::erase_if(conversations_,
                [now](const auto& entry) { return now - entry.second.used_ms > kIncognitoIdleMs; });
  std::vector<std::pair<int64_t, std::string>> owned;
  for (const auto& [id, conversation] : conversations_) {
    if (conversation.user_id == user_id) owned.emplace_back(conversation.used_ms, id);
  }
  if (owned.size() < kIncognitoThreadsPerUser) return;
  std::sort(owned.begin(), owned.end());
  // The pairs are sorted by last use, so the oldest go first. With 32 owned only i = 0 passes (0 +
  // 32 <= 32), which leaves 31 plus the one about to be added; with 33 owned two go.
  for (size_t i = 0; i + kIncognitoThreadsPerUser <= owned.size(); ++i) conversations_.erase(owned[i].second);
}

// The caller must hold mutex_, and the pointer is good only until that entry is erased. Another
// user's thread gives the same null as an unknown id.
IncognitoStore::Conversation* IncognitoStore::find(const std::string& user_id, const std::string& thread_id) {
  const auto it = conversations_.find(thread_id);
  if (it == conversations_.end() || it->second.user_id != user_id) return nullptr;
  // prune runs only when a conversation is started, so an expired one has to be caught here as
  // well. Exactly one hour idle still counts as alive.
  if (clock_() - it->second.used_ms > kIncognitoIdleMs) {
    conversations_.erase(it);
    return nullptr;
  }
  return &it->second;
}

IncognitoTurn IncognitoStore::begin(const IncognitoRequest& request) {
  const nlohmann::json payload = {
      {"message", request.message},
      {"model", request.model},
      {"threadId", request.thread_id ? nlohmann::json(*request.thread_id) : nlohmann::json(nullptr)},
      {"anonymous", true}};
  // The digest ties a key to message, model and thread id. A retry of a turn that opened a thread
  // must again come without a thread id; naming the new thread changes the digest and gives a
  // conflict.
  const std::string digest = sha256_hex(stored_json(payload));
  // The query runs before the mutex is taken, so other incognito calls do not wait for the
  // database.
  if (!request.idempotency_key.empty() && db_.read([&](const Connection& sql) {
        return sql
            .query("SELECT 1 FROM runs WHERE user_id = ? AND idempotency_key = ?", request.user_id,
                   request.idempotency_key)
            .step();
      })) {
    return {SubmitOutcome::kIdempotencyConflict, {}, {}, 0};
  }

  std::lock_guard lock(mutex_);
  const int64_t now = clock_();
  if (!request.idempotency_key.empty()) {
    // All of the user's conversations are searched, because the retry of a first turn cannot say
    // which thread it created.
    for (auto& [thread_id, conversation] : conversations_) {
      if (conversation.user_id != request.user_id) continue;
      const auto known = conversation.turns.find(request.idempotency_key);
      if (known == conversation.turns.end()) continue;
      if (known->second.payload_digest != digest) return {SubmitOutcome::kIdempotencyConflict, {}, {}, 0};
      conversation.used_ms = now;
      return {SubmitOutcome::kReplayed, thread_id, known->second.user_message_id, known->second.position};
    }
  }

  IncognitoTurn turn{SubmitOutcome::kAccepted, {}, new_id("msg_"), 0};
  Conversation* conversation = nullptr;
  if (request.thread_id) {
    conversation = find(request.user_id, *request.thread_id);
    if (!conversation) return {SubmitOutcome::kThreadNotFound, {}, {}, 0};
    turn.thread_id = *request.thread_id;
  } else {
    // Pruning has to come before the insertion: a new entry has used_ms 0 until the end of begin
    // and would be swept as idle.
    prune(request.user_id, now);
    turn.thread_id = new_id("thr_");
    conversation = &conversations_[turn.thread_id];
    conversation->user_id = request.user_id;
    conversation->title = chat_title(request.message);
  }
  // The position is the index of the user message among all rows: 0 for the first turn, 2 for the
  // second once the first has its reply.
  turn.position = static_cast<int64_t>(conversation->messages.size());
  conversation->messages.push_back({{"id", turn.user_message_id},
                                    {"role", "user"},
                                    {"content", request.message},
                                    {"createdAt", iso8601(now)}});
  if (!request.idempotency_key.empty()) {
    conversation->turns[request.idempotency_key] = {digest, turn.user_message_id, turn.position};
  }
  conversation->used_ms = now;
  return turn;
}

void IncognitoStore::finish(const IncognitoTurn& turn, const nlohmann::json& assistant_row) {
  std::lock_guard lock(mutex_);
  const auto it = conversations_.find(turn.thread_id);
  // The conversation was deleted while its reply streamed: there is nothing left to keep it in.
  if (it == conversations_.end()) return;
  auto& messages = it->second.messages;
  // A reply is recognised by its role and replyToId, so the row passed in must carry both for a
  // second finish of the same turn to be ignored.
  const bool answered = std::any_of(messages.begin(), messages.end(), [&](const nlohmann::json& row) {
    return row.value("role", "") == "assistant" && row.value("replyToId", "") == turn.user_message_id;
  });
  if (answered) return;
  messages.push_back(assistant_row);
  it->second.used_ms = clock_();
}

// Reading does not renew used_ms, so looking at a conversation does not keep it from expiring.
std::optional<ThreadHistory> IncognitoStore::history(const std::string& user_id,
                                                     const std::string& thread_id) {
  std::lock_guard lock(mutex_);
  const Conversation* conversation = find(user_id, thread_id);
  if (!conversation) return std::nullopt;
  return ThreadHistory{{thread_id, conversation->title, iso8601(conversation->used_ms)},
                       conversation->messages};
}

bool IncognitoStore::knows_key(const std::string& user_id, const std::string& idempotency_key) {
  std::lock_guard lock(mutex_);
  return std::any_of(conversations_.begin(), conversations_.end(), [&](const auto& entry) {
    return entry.second.user_id == user_id && entry.second.turns.contains(idempotency_key);
  });
}

bool IncognitoStore::has(const std::string& user_id, const std::string& thread_id) {
  std::lock_guard lock(mutex_);
  return find(user_id, thread_id) != nullptr;
}

bool IncognitoStore::remove(const std::string& user_id, const std::string& thread_id) {
  std::lock_guard lock(mutex_);
  // find may itself erase an expired conversation, in which case the answer is false although the
  // entry is gone.
  if (!find(user_id, thread_id)) return false;
  conversations_.erase(thread_id);
  return true;
}

}  // namespace tavrin::service

// Incognito turns: their conversations are never listed, have no runs and are kept in memory only, so
// nothing of them reaches the database, its journal or a later start of the service. A conversation is
// kept for follow-up turns while it is in use and forgotten after kIncognitoIdleMs without one (or when
// the client deletes it). A retry with the same idempotency key still does not add a second message.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chat/submit_outcome.h"
#include "chat/thread_store.h"
#include "storage/clock.h"
#include "storage/database.h"

namespace tavrin::service {

// How long an incognito conversation waits for its next turn before it is forgotten.
inline constexpr int64_t kIncognitoIdleMs = 60 * 60 * 1000;
// Incognito conversations kept per user; beyond it the least recently used goes first.
inline constexpr size_t kIncognitoThreadsPerUser = 32;

struct IncognitoRequest {
  std::string user_id;
  std::string message;
  std::string model;
  std::optional<std::string> thread_id;
  std::string idempotency_key;  // empty: the turn cannot be recognised again
};

struct IncognitoTurn {
  SubmitOutcome outcome;
  std::string thread_id;
  std::string user_message_id;
  int64_t position = 0;
};

class IncognitoStore {
 public:
  // The database is only read, to refuse an idempotency key a durable turn already used.
  IncognitoStore(const Database& db, Clock clock) : db_(db), clock_(std::move(clock)) {}

  // A known key with the same payload answers the turn it started (kReplayed); the reply is stored once,
  // by finish.
  IncognitoTurn begin(const IncognitoRequest& request);
  // Keeps the reply unless the turn already has one or its conversation is gone.
  void finish(const IncognitoTurn& turn, const nlohmann::json& assistant_row);

  // Whether an incognito turn of this user still held here used the idempotency key: a durable turn must
  // not take it, since one key names one turn.
  bool knows_key(const std::string& user_id, const std::string& idempotency_key);

  std::optional<ThreadHistory> history(const std::string& user_id, const std::string& thread_id);
  bool has(const std::string& user_id, const std::string& thread_id);
  bool remove(const std::string& user_id, const std::string& thread_id);

 private:
  struct KnownTurn {
    std::string payload_digest;
    std::string user_message_id;
    int64_t position = 0;
  };
  struct Conversation {
    std::string user_id;
    std::string title;
    int64_t used_ms = 0;
    std::vector<nlohmann::json> messages;
    std::map<std::string, KnownTurn> turns;  // by idempotency key
  };
  // Forgets conversations idle too long, and the user's oldest beyond the per-user limit.
  void prune(const std::string& user_id, int64_t now);
  Conversation* find(const std::string& user_id, const std::string& thread_id);

  const Database& db_;
  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Conversation> conversations_;  // by thread id
};

}  // namespace tavrin::service

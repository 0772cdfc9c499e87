// Incognito turns: their conversations are never listed and have no runs, but a retry with the same
// idempotency key must still not add a second message.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "clock.h"
#include "database.h"
#include "submit_outcome.h"

namespace tavrin::service {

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
  IncognitoStore(Database& db, Clock clock) : db_(db), clock_(std::move(clock)) {}

  // A known key with the same payload answers the turn it started (kReplayed); the reply is stored once,
  // by finish.
  IncognitoTurn begin(const IncognitoRequest& request);
  // Stores the reply unless the turn already has one.
  void finish(const IncognitoTurn& turn, const nlohmann::json& assistant_row);

 private:
  Database& db_;
  Clock clock_;
};

}  // namespace tavrin::service

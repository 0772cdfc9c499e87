// Conversations, their messages and the durable runs that answer them, with each run's numbered events.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assistant.h"
#include "clock.h"
#include "database.h"
#include "run_frames.h"

namespace tavrin::service {

struct RunRow {
  std::string id;
  std::string user_id;
  std::string thread_id;
  std::string idempotency_key;
  std::string message;
  std::string requested_model;
  std::string selected_model;
  std::string user_message_id;
  int64_t message_seq = 0;
  int64_t turn_order = 0;
  std::string state;
  int64_t last_seq = 0;
  std::string created_at;
  std::string updated_at;

  RunIdentity identity() const { return {id, thread_id, idempotency_key}; }
};

struct SubmitRequest {
  std::string user_id;
  std::string message;
  std::string model;
  std::optional<std::string> thread_id;
  std::string idempotency_key;
};

enum class SubmitOutcome { kAccepted, kReplayed, kIdempotencyConflict, kRunInProgress, kThreadNotFound };

struct SubmitResult {
  SubmitOutcome outcome;
  RunRow run;  // set for kAccepted and kReplayed
};

struct TransientRequest {
  std::string user_id;
  std::string message;
  std::string model;
  std::optional<std::string> thread_id;
  std::string idempotency_key;  // empty: the turn cannot be recognised again
};

struct TransientTurn {
  SubmitOutcome outcome;
  std::string thread_id;
  std::string user_message_id;
  int64_t position = 0;
};

struct RunUsage {
  TokenCounts tokens;
  double cost_usd = 0;
  int64_t calls = 0;
};

class ChatStore {
 public:
  ChatStore(Database& db, Clock clock);

  // Accepts a durable turn in one transaction: the conversation (created when new), the user message, the
  // run and its first event, "run.accepted". A known key answers its run again, or a conflict.
  SubmitResult submit(const SubmitRequest& request);

  // Commits the next event of a run and answers its seq; a run.state_changed event also moves the run.
  int64_t append_event(const std::string& run_id, const std::string& type, const nlohmann::json& data);
  // Commits the terminal run.state_changed event together with the assistant row and the run's usage.
  int64_t finish_run(const RunRow& run, const std::string& from_state, const std::string& state,
                     const std::string& reason, const nlohmann::json& assistant_row, const RunUsage& usage);

  std::vector<StoredEvent> events_after(const std::string& run_id, int64_t after_seq, int limit);
  std::optional<RunRow> find_run(const std::string& user_id, const std::string& run_id);
  std::optional<RunRow> run_by_id(const std::string& run_id);
  std::vector<RunRow> list_runs(const std::string& user_id, int limit);
  std::vector<RunRow> nonterminal_runs();

  nlohmann::json list_sessions(const std::string& user_id);
  std::optional<nlohmann::json> history(const std::string& user_id, const std::string& thread_id);
  bool delete_thread(const std::string& user_id, const std::string& thread_id);
  std::optional<nlohmann::json> session_usage(const std::string& user_id, const std::string& thread_id);

  // Incognito turns: their conversations are never listed and have no runs. A known key with the same
  // payload answers the turn it started (kReplayed); the reply is stored once, by finish_transient.
  TransientTurn begin_transient(const TransientRequest& request);
  // Stores the reply unless the turn already has one.
  void finish_transient(const TransientTurn& turn, const nlohmann::json& assistant_row);

 private:
  std::optional<RunRow> read_run(Statement& stmt);
  int64_t next_position(const Connection& sql, const std::string& thread_id);
  void touch_thread(const Connection& sql, const std::string& thread_id, int64_t now);
  int64_t insert_event(const Connection& sql, const std::string& run_id, const std::string& type,
                       const nlohmann::json& data, int64_t now);

  Database& db_;
  Clock clock_;
};

// The title a new conversation gets from its first message: its first line, white space collapsed,
// at most 60 characters.
std::string conversation_title(const std::string& message);

}  // namespace tavrin::service

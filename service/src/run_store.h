// Durable turns: the runs that answer them and each run's numbered events.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assistant.h"
#include "clock.h"
#include "database.h"
#include "group_commit.h"
#include "run_frames.h"
#include "submit_outcome.h"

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

struct SubmitResult {
  SubmitOutcome outcome;
  RunRow run;  // set for kAccepted and kReplayed
};

struct RunUsage {
  TokenCounts tokens;
  double cost_usd = 0;
  int64_t calls = 0;
};

class RunStore {
 public:
  RunStore(Database& db, Clock clock) : db_(db), clock_(std::move(clock)), frames_(db) {}

  // Accepts a durable turn in one transaction: the conversation (created when new), the user message, the
  // run and its first event, "run.accepted". A known key answers its run again, or a conflict.
  SubmitResult submit(const SubmitRequest& request);

  // Commits the next event of a run and answers its seq; a run.state_changed event also moves the run.
  // Events of runs streaming at the same time share transactions.
  int64_t append_event(const std::string& run_id, const std::string& type, const nlohmann::json& data);
  // Commits the terminal run.state_changed event together with the assistant row and the run's usage.
  int64_t finish_run(const RunRow& run, const std::string& from_state, const std::string& state,
                     const std::string& reason, const nlohmann::json& assistant_row, const RunUsage& usage);

  std::vector<StoredEvent> events_after(const std::string& run_id, int64_t after_seq, int limit);
  std::optional<RunRow> find_run(const std::string& user_id, const std::string& run_id);
  std::optional<RunRow> run_by_id(const std::string& run_id);
  std::vector<RunRow> list_runs(const std::string& user_id, int limit);
  std::vector<RunRow> nonterminal_runs();

  // What the runs of one of the user's conversations used in all; nothing when the conversation is not
  // theirs.
  std::optional<RunUsage> thread_usage(const std::string& user_id, const std::string& thread_id);

 private:
  Database& db_;
  Clock clock_;
  GroupCommit frames_;
};

}  // namespace tavrin::service

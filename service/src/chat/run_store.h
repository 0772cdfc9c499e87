// Durable turns: the runs that answer them and each run's numbered events.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chat/assistant.h"
#include "chat/run_feed.h"
#include "chat/run_frames.h"
#include "chat/submit_outcome.h"
#include "storage/clock.h"
#include "storage/database.h"
#include "storage/group_commit.h"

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
  // Called once a run's frame is committed, with its seq; answering true ends the process there, the way
  // a crash would (tests arm it), before anything queued after that frame is committed.
  using HaltAfter = std::function<bool(int64_t seq)>;
  // Heard when a queued frame could not be committed (its run was deleted meanwhile).
  using Failed = std::function<void()>;

  // Every committed frame of a run accepted here is handed to `feed` for the streams following it.
  RunStore(Database& db, Clock clock, RunFeed& feed, HaltAfter halt_after = {});

  // Accepts a durable turn in one transaction: the conversation (created when new), the user message, the
  // run and its first event, "run.accepted". A known key answers its run again, or a conflict.
  SubmitResult submit(const SubmitRequest& request);

  // Queues the next event of a run and answers at once; a run.state_changed event also moves the run.
  // A run's events commit in the order queued, and events of runs streaming at the same time share
  // transactions.
  void queue_event(const std::string& run_id, const std::string& type, const nlohmann::json& data,
                   Failed failed);
  // Queues the terminal run.state_changed event together with the assistant row and the run's usage.
  void queue_finish(const RunRow& run, const std::string& from_state, const std::string& state,
                    const std::string& reason, const nlohmann::json& assistant_row, const RunUsage& usage,
                    Failed failed);
  // The same, answering the committed seq once the run has ended.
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
  GroupCommit::Write finish_write(const RunRow& run, const std::string& from_state, const std::string& state,
                                  const std::string& reason, const nlohmann::json& assistant_row,
                                  const RunUsage& usage, std::shared_ptr<FeedFrame> written);
  void queue(const std::string& run_id, GroupCommit::Write write, std::shared_ptr<FeedFrame> written,
             bool last, Failed failed);

  Database& db_;
  Clock clock_;
  RunFeed& feed_;
  HaltAfter halt_after_;
  GroupCommit frames_;  // last: its writer thread uses the members above
};

}  // namespace tavrin::service

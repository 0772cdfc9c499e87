/*
 * Keeps runs and their numbered events in the database and passes frames to the feed once they are
 * written. submit() creates a run together with its first event, then opens the run's log. Later
 * events go through frames_: queue_event() and queue_finish() post a write and publish from its
 * callback, while finish_run() runs the same finishing write and publishes before it returns. All
 * of these writes number their event through insert_event(), which also keeps the run's state
 * column in step.
 */
#include "chat/run_store.h"

#include <unistd.h>

#include "chat/thread_store.h"
#include "storage/secrets.h"

namespace tavrin::service {
namespace {

// run_from() reads these columns by name, so a column added to RunRow has to be added both here
// and there.
constexpr const char* kRunColumns =
    "id, user_id, thread_id, idempotency_key, message, requested_model, selected_model, user_message_id, "
    "message_seq, turn_order, state, last_seq, created_at, updated_at";

std::string select_runs(const char* rest) {
  return std::string("SELECT ") + kRunColumns + " FROM runs " + rest;
}

// Fingerprint of what was asked, stored with the run so that submit() can tell a repeated request
// from a different one under the same key. A missing thread id is hashed as null. Changing the
// fields or their form would make a repeat of an already stored request look like a conflict.
std::string payload_digest(const SubmitRequest& request) {
  const nlohmann::json payload = {
      {"message", request.message},
      {"model", request.model},
      {"threadId", request.thread_id ? nlohmann::json(*request.thread_id) : nlohmann::json(nullptr)},
      {"anonymous", false}};
  return sha256_hex(stored_json(payload));
}

RunRow run_from(const Statement& row) {
  RunRow run;
  run.id = row.text("id");
  run.user_id = row.text("user_id");
  run.thread_id = row.text("thread_id");
  run.idempotency_key = row.text("idempotency_key");
  run.message = row.text("message");
  run.requested_model = row.text("requested_model");
  run.selected_model = row.text("selected_model");
  run.user_message_id = row.text("user_message_id");
  run.message_seq = row.integer("message_seq");
  run.turn_order = row.integer("turn_order");
  run.state = row.text("state");
  run.last_seq = row.integer("last_seq");
  run.created_at = row.text("created_at");
  run.updated_at = row.text("updated_at");
  return run;
}

std::optional<RunRow> first_run(Statement select) {
  if (!select.step()) return std::nullopt;
  return run_from(select);
}

std::vector<RunRow> all_runs(Statement select) {
  std::vector<RunRow> runs;
  while (select.step()) runs.push_back(run_from(select));
  return runs;
}

// Commits the next event of a run and answers it as stored.
FeedFrame insert_event(const Connection& sql, const std::string& run_id, const std::string& type,
                       const nlohmann::json& data, int64_t now) {
  // The data is serialized once, and this same text goes into both the table and the feed.
  FeedFrame frame{0, type, stored_json(data), iso8601(now), now};
  // Raising the counter and reading it back in one statement gives the event its number: a run at
  // last_seq 4 moves to 5, and the event is stored as 5.
  auto bump =
      sql.query("UPDATE runs SET last_seq = last_seq + 1, updated_at = ? WHERE id = ? RETURNING last_seq",
                frame.created_at, run_id);
  // No row came back, so the run is gone. Throwing here comes before the event is inserted.
  if (!bump.step()) throw StorageError("run " + run_id + " vanished");
  frame.seq = bump.integer("last_seq");
  bump.run();
  sql.run(
      "INSERT INTO run_events (run_id, seq, type, data, created_at, created_ms) VALUES (?, ?, ?, ?, ?, ?)",
      run_id, frame.seq, type, frame.data, frame.created_at, now);
  // The state column follows the event within the same write, because submit() and
  // nonterminal_runs() pick runs by that column rather than by reading events.
  if (type == "run.state_changed") {
    sql.run("UPDATE runs SET state = ? WHERE id = ?", data.value("state", ""), run_id);
  }
  return frame;
}

}  // namespace

RunStore::RunStore(Database& db, Clock clock, RunFeed& feed, HaltAfter halt_after)
    : db_(db),
      clock_(std::move(clock)),
      feed_(feed),
      halt_after_(std::move(halt_after)),
      frames_(db, [this](int64_t seq) { return halt_after_ && halt_after_(seq); }) {}

// Accepts a message as a new run, or reports why not. The checks and the inserts share one write
// callback, and the run in the result is filled only for the accepted and replayed outcomes.
SubmitResult RunStore::submit(const SubmitRequest& request) {
  FeedFrame accepted;
  auto result = db_.write([&](const Connection& sql) -> SubmitResult {
    const std::string digest = payload_digest(request);
    auto known = sql.query(std::string("SELECT ") + kRunColumns +
                               ", payload_digest FROM runs WHERE user_id = ? AND idempotency_key = ?",
                           request.user_id, request.idempotency_key);
    // The key is looked up before the thread is checked, so repeating an accepted request answers
    // with its existing run even while that run keeps the thread busy. The same key with a
    // different payload is a conflict and returns an empty run.
    if (known.step()) {
      const bool same = known.text("payload_digest") == digest;
      return {same ? SubmitOutcome::kReplayed : SubmitOutcome::kIdempotencyConflict,
              same ? run_from(known) : RunRow{}};
    }
    // One clock reading serves the whole submission, so the run, its first event and the thread
    // carry the same time.
    const int64_t now = clock_();
    std::string thread_id;
    if (request.thread_id) {
      if (!has_thread(sql, request.user_id, *request.thread_id, false))
        return {SubmitOutcome::kThreadNotFound, {}};
      thread_id = *request.thread_id;
      // A thread takes one unfinished run at a time. A thread created below needs no such check,
      // as it has no runs yet.
      if (sql.query("SELECT 1 FROM runs WHERE thread_id = ? AND state NOT IN ('succeeded', 'failed', "
                    "'cancelled')",
                    thread_id)
              .step()) {
        return {SubmitOutcome::kRunInProgress, {}};
      }
    } else {
      thread_id = create_thread(sql, request.user_id, request.message, false, now);
    }

    RunRow run;
    run.id = new_id("run_");
    run.user_id = request.user_id;
    run.thread_id = thread_id;
    run.idempotency_key = request.idempotency_key;
    run.message = request.message;
    run.requested_model = request.model;
    run.selected_model = request.model;
    run.user_message_id = new_id("msg_");
    run.state = "queued";
    run.created_at = run.updated_at = iso8601(now);
    // The message is appended first because the run's row stores the sequence number it was given.
    run.message_seq =
        append_user_message(sql, thread_id, run.user_message_id, request.message, run.created_at);
    {
      // Counted before this run is inserted, so the first run of a thread gets turn_order 0 and
      // the third gets 2.
      auto turns = sql.query("SELECT COUNT(*) AS turns FROM runs WHERE thread_id = ?", thread_id);
      turns.step();
      run.turn_order = turns.integer("turns");
    }
    sql.run(
        "INSERT INTO runs (id, user_id, thread_id, idempotency_key, payload_digest, message, "
        "requested_model, "
        "selected_model, user_message_id, message_seq, turn_order, state, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        run.id, run.user_id, run.thread_id, run.idempotency_key, digest, run.message, run.requested_model,
        run.selected_model, run.user_message_id, run.message_seq, run.turn_order, run.state, run.created_at,
        run.updated_at);
    // Must come after the insert above: insert_event() updates the run's row and throws when there
    // is none.
    accepted = insert_event(sql, run.id, "run.accepted",
                            {{"runId", run.id},
                             {"threadId", thread_id},
                             {"messageSeq", run.message_seq},
                             {"turnOrder", run.turn_order},
                             {"state", "queued"},
                             {"stateCategory", "queued"},
                             {"reasonCode", "accepted"}},
                            now);
    // The local copy was filled before the event raised the counter in the table, so it is brought
    // up to date by hand.
    run.last_seq = accepted.seq;
    touch_thread(sql, thread_id, now);
    return {SubmitOutcome::kAccepted, run};
  });
  // Opened only after the write has returned, so the feed does not show a run whose write failed.
  // A replayed request leaves the existing log alone.
  if (result.outcome == SubmitOutcome::kAccepted) feed_.open(result.run.id, std::move(accepted));
  return result;
}

// The write fills the shared frame, and the callback reads it afterwards. An empty seq means the
// write failed: the run's log is ended so that its followers stop waiting, and the caller's failed
// handler runs if there is one.
void RunStore::queue(const std::string& run_id, GroupCommit::Write write, std::shared_ptr<FeedFrame> written,
                     bool last, Failed failed) {
  frames_.post(std::move(write), [this, run_id, written, last, failed = std::move(failed)](auto seq) {
    if (!seq) {
      feed_.end(run_id);
      if (failed) failed();
      return;
    }
    feed_.publish(run_id, std::move(*written), last);
    // _exit() ends the process at once, without running destructors or flushing stdio buffers. It
    // comes after publish(), so the frame has already reached the feed.
    if (halt_after_ && halt_after_(*seq)) _exit(0);
  });
}

// The write runs after this returns, so it holds its own copies of the id, type and data. The
// frame is shared because the write fills it and the callback publishes it.
void RunStore::queue_event(const std::string& run_id, const std::string& type, const nlohmann::json& data,
                           Failed failed) {
  auto written = std::make_shared<FeedFrame>();
  queue(
      run_id,
      [this, run_id, type, data, written](const Connection& sql) {
        *written = insert_event(sql, run_id, type, data, clock_());
        return written->seq;
      },
      written, false, std::move(failed));
}

void RunStore::queue_finish(const RunRow& run, const std::string& from_state, const std::string& state,
                            const std::string& reason, const nlohmann::json& assistant_row,
                            const RunUsage& usage, Failed failed) {
  auto written = std::make_shared<FeedFrame>();
  queue(run.id, finish_write(run, from_state, state, reason, assistant_row, usage, written), written, true,
        std::move(failed));
}

// Unlike queue_finish(), this has the event's number in hand before it returns, and an exception
// from the write reaches the caller with nothing published. For a run without a log in memory,
// publish() does nothing.
int64_t RunStore::finish_run(const RunRow& run, const std::string& from_state, const std::string& state,
                             const std::string& reason, const nlohmann::json& assistant_row,
                             const RunUsage& usage) {
  auto written = std::make_shared<FeedFrame>();
  const int64_t seq =
      frames_.run(finish_write(run, from_state, state, reason, assistant_row, usage, written));
  feed_.publish(run.id, std::move(*written), true);
  return seq;
}

// Builds the write shared by both ways of finishing a run. The event's data is put together now,
// while the clock is read when the write runs, so the stored time is that of the write and not of
// the request.
GroupCommit::Write RunStore::finish_write(const RunRow& run, const std::string& from_state,
                                          const std::string& state, const std::string& reason,
                                          const nlohmann::json& assistant_row, const RunUsage& usage,
                                          std::shared_ptr<FeedFrame> written) {
  return [this, run, data = state_changed_data(from_state, state, reason), assistant_row, usage,
          written](const Connection& sql) {
    const int64_t now = clock_();
    *written = insert_event(sql, run.id, "run.state_changed", data, now);
    // The event went in first, so for a deleted run insert_event() has thrown before any assistant
    // message is appended.
    const int64_t seq = written->seq;
    append_assistant_message(sql, run.thread_id, assistant_row);
    // These totals replace what the row held; they are not added to it.
    sql.run(
        "UPDATE runs SET input_tokens = ?, output_tokens = ?, cache_read_tokens = ?, cache_write_tokens = ?, "
        "cost_usd = ?, calls = ? WHERE id = ?",
        usage.tokens.input, usage.tokens.output, usage.tokens.cache_read, usage.tokens.cache_write,
        usage.cost_usd, usage.calls, run.id);
    touch_thread(sql, run.thread_id, now);
    return seq;
  };
}

// The bound is exclusive: after_seq 5 with limit 2 gives events 6 and 7 when both exist. Stored
// text that is not valid JSON makes parse() throw.
std::vector<StoredEvent> RunStore::events_after(const std::string& run_id, int64_t after_seq, int limit) {
  return db_.read([&](const Connection& sql) {
    auto select = sql.query(
        "SELECT seq, type, data, created_at, created_ms FROM run_events WHERE run_id = ? AND seq > ? "
        "ORDER BY seq LIMIT ?",
        run_id, after_seq, limit);
    std::vector<StoredEvent> events;
    while (select.step()) {
      events.push_back({select.integer("seq"), select.text("type"),
                        nlohmann::json::parse(select.text("data")), select.text("created_at"),
                        select.integer("created_ms")});
    }
    return events;
  });
}

// A run owned by someone else gives the same empty answer as one that does not exist.
std::optional<RunRow> RunStore::find_run(const std::string& user_id, const std::string& run_id) {
  return db_.read([&](const Connection& sql) {
    return first_run(sql.query(select_runs("WHERE id = ? AND user_id = ?"), run_id, user_id));
  });
}

// Does not look at the owner, unlike find_run().
std::optional<RunRow> RunStore::run_by_id(const std::string& run_id) {
  return db_.read(
      [&](const Connection& sql) { return first_run(sql.query(select_runs("WHERE id = ?"), run_id)); });
}

// Newest first; rowid settles the order of runs created at the same recorded time.
std::vector<RunRow> RunStore::list_runs(const std::string& user_id, int limit) {
  return db_.read([&](const Connection& sql) {
    return all_runs(sql.query(select_runs("WHERE user_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?"),
                              user_id, limit));
  });
}

// The three final states are spelled out here, in submit() and in is_terminal_state(), so a new
// final state has to be added in all three places.
std::vector<RunRow> RunStore::nonterminal_runs() {
  return db_.read([&](const Connection& sql) {
    return all_runs(
        sql.query(select_runs("WHERE state NOT IN ('succeeded', 'failed', 'cancelled') ORDER BY rowid")));
  });
}

// An empty answer means the user has no such thread, whereas a thread without runs gives zeros.
std::optional<RunUsage> RunStore::thread_usage(const std::string& user_id, const std::string& thread_id) {
  return db_.read([&](const Connection& sql) -> std::optional<RunUsage> {
    if (!sql.query("SELECT 1 FROM threads WHERE id = ? AND user_id = ?", thread_id, user_id).step()) {
      return std::nullopt;
    }
    // SUM over no rows is NULL, which COALESCE turns into 0. An aggregate without GROUP BY yields
    // exactly one row, so the step below needs no check for an empty result.
    auto sum = sql.query(
        "SELECT COALESCE(SUM(cost_usd), 0) AS cost_usd, COALESCE(SUM(calls), 0) AS calls, "
        "COALESCE(SUM(input_tokens), 0) AS input_tokens, COALESCE(SUM(output_tokens), 0) AS output_tokens, "
        "COALESCE(SUM(cache_read_tokens), 0) AS cache_read_tokens, "
        "COALESCE(SUM(cache_write_tokens), 0) AS cache_write_tokens FROM runs WHERE thread_id = ?",
        thread_id);
    sum.step();
    RunUsage usage;
    usage.cost_usd = sum.real("cost_usd");
    usage.calls = sum.integer("calls");
    usage.tokens.input = sum.integer("input_tokens");
    usage.tokens.output = sum.integer("output_tokens");
    usage.tokens.cache_read = sum.integer("cache_read_tokens");
    usage.tokens.cache_write = sum.integer("cache_write_tokens");
    return usage;
  });
}

}  // namespace tavrin::service

#include "chat_store.h"

#include <cctype>
#include <vector>

#include "secrets.h"

namespace tavrin::service {
namespace {

constexpr const char* kRunColumns =
    "id, user_id, thread_id, idempotency_key, message, requested_model, selected_model, user_message_id, "
    "message_seq, turn_order, state, last_seq, created_at, updated_at";

std::string payload_digest(const SubmitRequest& request) {
  const nlohmann::json payload = {
      {"message", request.message},
      {"model", request.model},
      {"threadId", request.thread_id ? nlohmann::json(*request.thread_id) : nlohmann::json(nullptr)},
      {"anonymous", false}};
  return sha256_hex(stored_json(payload));
}

}  // namespace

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
  std::string cut = line.substr(0, starts[59]);
  while (!cut.empty() && cut.back() == ' ') cut.pop_back();
  return cut + "…";
}

ChatStore::ChatStore(Database& db, Clock clock) : db_(db), clock_(std::move(clock)) {}

std::optional<RunRow> ChatStore::read_run(Statement& stmt) {
  if (!stmt.step()) return std::nullopt;
  RunRow run;
  run.id = stmt.text(0);
  run.user_id = stmt.text(1);
  run.thread_id = stmt.text(2);
  run.idempotency_key = stmt.text(3);
  run.message = stmt.text(4);
  run.requested_model = stmt.text(5);
  run.selected_model = stmt.text(6);
  run.user_message_id = stmt.text(7);
  run.message_seq = stmt.integer(8);
  run.turn_order = stmt.integer(9);
  run.state = stmt.text(10);
  run.last_seq = stmt.integer(11);
  run.created_at = stmt.text(12);
  run.updated_at = stmt.text(13);
  return run;
}

int64_t ChatStore::next_position(const std::string& thread_id) {
  Statement count(db_, "SELECT COALESCE(MAX(position) + 1, 0) FROM messages WHERE thread_id = ?");
  count.bind(1, thread_id);
  count.step();
  return count.integer(0);
}

void ChatStore::touch_thread(const std::string& thread_id, int64_t now) {
  Statement touch(db_, "UPDATE threads SET updated_at = ?, updated_ms = ? WHERE id = ?");
  touch.bind(1, iso8601(now)).bind(2, now).bind(3, thread_id).run();
}

int64_t ChatStore::insert_event(const std::string& run_id, const std::string& type,
                                const nlohmann::json& data, int64_t now) {
  Statement bump(db_,
                 "UPDATE runs SET last_seq = last_seq + 1, updated_at = ? WHERE id = ? RETURNING last_seq");
  bump.bind(1, iso8601(now)).bind(2, run_id);
  if (!bump.step()) throw StorageError("run " + run_id + " vanished");
  const int64_t seq = bump.integer(0);
  bump.run();
  Statement insert(
      db_,
      "INSERT INTO run_events (run_id, seq, type, data, created_at, created_ms) VALUES (?, ?, ?, ?, ?, ?)");
  insert.bind(1, run_id)
      .bind(2, seq)
      .bind(3, type)
      .bind(4, stored_json(data))
      .bind(5, iso8601(now))
      .bind(6, now)
      .run();
  if (type == "run.state_changed") {
    Statement move(db_, "UPDATE runs SET state = ? WHERE id = ?");
    move.bind(1, data.value("state", "")).bind(2, run_id).run();
  }
  return seq;
}

SubmitResult ChatStore::submit(const SubmitRequest& request) {
  auto guard = db_.lock();
  Transaction tx(db_);
  const std::string digest = payload_digest(request);
  {
    Statement known(db_, std::string("SELECT ") + kRunColumns +
                             ", payload_digest FROM runs WHERE user_id = ? AND "
                             "idempotency_key = ?");
    known.bind(1, request.user_id).bind(2, request.idempotency_key);
    if (auto run = read_run(known)) {
      const bool same = known.text(14) == digest;
      return {same ? SubmitOutcome::kReplayed : SubmitOutcome::kIdempotencyConflict, same ? *run : RunRow{}};
    }
  }
  {
    Statement transient(db_, "SELECT 1 FROM transient_turns WHERE user_id = ? AND idempotency_key = ?");
    transient.bind(1, request.user_id).bind(2, request.idempotency_key);
    if (transient.step()) return {SubmitOutcome::kIdempotencyConflict, {}};
  }
  const int64_t now = clock_();
  std::string thread_id;
  if (request.thread_id) {
    Statement thread(db_, "SELECT id FROM threads WHERE id = ? AND user_id = ? AND anonymous = 0");
    thread.bind(1, *request.thread_id).bind(2, request.user_id);
    if (!thread.step()) return {SubmitOutcome::kThreadNotFound, {}};
    thread_id = *request.thread_id;
    Statement busy(
        db_, "SELECT 1 FROM runs WHERE thread_id = ? AND state NOT IN ('succeeded', 'failed', 'cancelled')");
    busy.bind(1, thread_id);
    if (busy.step()) return {SubmitOutcome::kRunInProgress, {}};
  } else {
    thread_id = new_id("thr_");
    Statement create(
        db_,
        "INSERT INTO threads (id, user_id, title, anonymous, created_at, updated_at, updated_ms) "
        "VALUES (?, ?, ?, 0, ?, ?, ?)");
    create.bind(1, thread_id)
        .bind(2, request.user_id)
        .bind(3, conversation_title(request.message))
        .bind(4, iso8601(now))
        .bind(5, iso8601(now))
        .bind(6, now)
        .run();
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
  run.message_seq = next_position(thread_id);
  {
    Statement turns(db_, "SELECT COUNT(*) FROM runs WHERE thread_id = ?");
    turns.bind(1, thread_id);
    turns.step();
    run.turn_order = turns.integer(0);
  }
  run.state = "queued";
  run.created_at = run.updated_at = iso8601(now);

  const nlohmann::json user_row = {{"id", run.user_message_id},
                                   {"role", "user"},
                                   {"content", request.message},
                                   {"createdAt", run.created_at}};
  Statement message(db_,
                    "INSERT INTO messages (id, thread_id, position, role, body) VALUES (?, ?, ?, 'user', ?)");
  message.bind(1, run.user_message_id)
      .bind(2, thread_id)
      .bind(3, run.message_seq)
      .bind(4, stored_json(user_row))
      .run();

  Statement insert(
      db_,
      "INSERT INTO runs (id, user_id, thread_id, idempotency_key, payload_digest, message, requested_model, "
      "selected_model, user_message_id, message_seq, turn_order, state, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  insert.bind(1, run.id)
      .bind(2, run.user_id)
      .bind(3, run.thread_id)
      .bind(4, run.idempotency_key)
      .bind(5, digest)
      .bind(6, run.message)
      .bind(7, run.requested_model)
      .bind(8, run.selected_model)
      .bind(9, run.user_message_id)
      .bind(10, run.message_seq)
      .bind(11, run.turn_order)
      .bind(12, run.state)
      .bind(13, run.created_at)
      .bind(14, run.updated_at)
      .run();
  run.last_seq = insert_event(run.id, "run.accepted",
                              {{"runId", run.id},
                               {"threadId", thread_id},
                               {"messageSeq", run.message_seq},
                               {"turnOrder", run.turn_order},
                               {"state", "queued"},
                               {"stateCategory", "queued"},
                               {"reasonCode", "accepted"}},
                              now);
  touch_thread(thread_id, now);
  tx.commit();
  return {SubmitOutcome::kAccepted, run};
}

int64_t ChatStore::append_event(const std::string& run_id, const std::string& type,
                                const nlohmann::json& data) {
  auto guard = db_.lock();
  Transaction tx(db_);
  const int64_t seq = insert_event(run_id, type, data, clock_());
  tx.commit();
  return seq;
}

int64_t ChatStore::finish_run(const RunRow& run, const std::string& from_state, const std::string& state,
                              const std::string& reason, const nlohmann::json& assistant_row,
                              const RunUsage& usage) {
  auto guard = db_.lock();
  Transaction tx(db_);
  const int64_t now = clock_();
  const int64_t seq =
      insert_event(run.id, "run.state_changed", state_changed_data(from_state, state, reason), now);
  Statement message(
      db_, "INSERT INTO messages (id, thread_id, position, role, body) VALUES (?, ?, ?, 'assistant', ?)");
  message.bind(1, assistant_row.value("id", "")).bind(2, run.thread_id).bind(3, next_position(run.thread_id));
  message.bind(4, stored_json(assistant_row)).run();
  Statement totals(
      db_,
      "UPDATE runs SET input_tokens = ?, output_tokens = ?, cache_read_tokens = ?, cache_write_tokens = ?, "
      "cost_usd = ?, calls = ? WHERE id = ?");
  totals.bind(1, usage.tokens.input)
      .bind(2, usage.tokens.output)
      .bind(3, usage.tokens.cache_read)
      .bind(4, usage.tokens.cache_write)
      .bind(5, usage.cost_usd)
      .bind(6, usage.calls)
      .bind(7, run.id)
      .run();
  touch_thread(run.thread_id, now);
  tx.commit();
  return seq;
}

std::vector<StoredEvent> ChatStore::events_after(const std::string& run_id, int64_t after_seq, int limit) {
  auto guard = db_.lock();
  Statement select(
      db_,
      "SELECT seq, type, data, created_at, created_ms FROM run_events WHERE run_id = ? AND seq > ? "
      "ORDER BY seq LIMIT ?");
  select.bind(1, run_id).bind(2, after_seq).bind(3, limit);
  std::vector<StoredEvent> events;
  while (select.step()) {
    events.push_back({select.integer(0), select.text(1), nlohmann::json::parse(select.text(2)),
                      select.text(3), select.integer(4)});
  }
  return events;
}

std::optional<RunRow> ChatStore::find_run(const std::string& user_id, const std::string& run_id) {
  auto guard = db_.lock();
  Statement select(db_, std::string("SELECT ") + kRunColumns + " FROM runs WHERE id = ? AND user_id = ?");
  select.bind(1, run_id).bind(2, user_id);
  return read_run(select);
}

std::optional<RunRow> ChatStore::run_by_id(const std::string& run_id) {
  auto guard = db_.lock();
  Statement select(db_, std::string("SELECT ") + kRunColumns + " FROM runs WHERE id = ?");
  select.bind(1, run_id);
  return read_run(select);
}

std::vector<RunRow> ChatStore::list_runs(const std::string& user_id, int limit) {
  auto guard = db_.lock();
  Statement select(db_, std::string("SELECT ") + kRunColumns +
                            " FROM runs WHERE user_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?");
  select.bind(1, user_id).bind(2, limit);
  std::vector<RunRow> runs;
  while (auto run = read_run(select)) runs.push_back(std::move(*run));
  return runs;
}

std::vector<RunRow> ChatStore::nonterminal_runs() {
  auto guard = db_.lock();
  Statement select(db_,
                   std::string("SELECT ") + kRunColumns +
                       " FROM runs WHERE state NOT IN ('succeeded', 'failed', 'cancelled') ORDER BY rowid");
  std::vector<RunRow> runs;
  while (auto run = read_run(select)) runs.push_back(std::move(*run));
  return runs;
}

nlohmann::json ChatStore::list_sessions(const std::string& user_id) {
  auto guard = db_.lock();
  Statement select(db_,
                   "SELECT id, title, updated_at FROM threads WHERE user_id = ? AND anonymous = 0 "
                   "ORDER BY updated_ms DESC, rowid DESC");
  select.bind(1, user_id);
  auto sessions = nlohmann::json::array();
  while (select.step()) {
    sessions.push_back(
        {{"threadId", select.text(0)}, {"title", select.text(1)}, {"updatedAt", select.text(2)}});
  }
  return sessions;
}

std::optional<nlohmann::json> ChatStore::history(const std::string& user_id, const std::string& thread_id) {
  auto guard = db_.lock();
  Statement thread(db_, "SELECT title, updated_at FROM threads WHERE id = ? AND user_id = ?");
  thread.bind(1, thread_id).bind(2, user_id);
  if (!thread.step()) return std::nullopt;
  nlohmann::json answer = {{"threadId", thread_id},
                           {"title", thread.text(0)},
                           {"updatedAt", thread.text(1)},
                           {"messages", nlohmann::json::array()}};
  Statement messages(db_, "SELECT body FROM messages WHERE thread_id = ? ORDER BY position");
  messages.bind(1, thread_id);
  while (messages.step()) answer["messages"].push_back(nlohmann::json::parse(messages.text(0)));
  return answer;
}

bool ChatStore::delete_thread(const std::string& user_id, const std::string& thread_id) {
  auto guard = db_.lock();
  Statement remove(db_, "DELETE FROM threads WHERE id = ? AND user_id = ?");
  remove.bind(1, thread_id).bind(2, user_id).run();
  return db_.changes() > 0;
}

std::optional<nlohmann::json> ChatStore::session_usage(const std::string& user_id,
                                                       const std::string& thread_id) {
  auto guard = db_.lock();
  Statement thread(db_, "SELECT 1 FROM threads WHERE id = ? AND user_id = ?");
  thread.bind(1, thread_id).bind(2, user_id);
  if (!thread.step()) return std::nullopt;
  Statement sum(db_,
                "SELECT COALESCE(SUM(cost_usd), 0), COALESCE(SUM(calls), 0), COALESCE(SUM(input_tokens), 0), "
                "COALESCE(SUM(output_tokens), 0), COALESCE(SUM(cache_read_tokens), 0), "
                "COALESCE(SUM(cache_write_tokens), 0) FROM runs WHERE thread_id = ?");
  sum.bind(1, thread_id);
  sum.step();
  return nlohmann::json{{"threadId", thread_id},
                        {"costUsd", sum.real(0)},
                        {"calls", sum.integer(1)},
                        {"inputTokens", sum.integer(2)},
                        {"outputTokens", sum.integer(3)},
                        {"cacheReadTokens", sum.integer(4)},
                        {"cacheWriteTokens", sum.integer(5)}};
}

TransientTurn ChatStore::begin_transient(const TransientRequest& request) {
  auto guard = db_.lock();
  Transaction tx(db_);
  const nlohmann::json payload = {
      {"message", request.message},
      {"model", request.model},
      {"threadId", request.thread_id ? nlohmann::json(*request.thread_id) : nlohmann::json(nullptr)},
      {"anonymous", true}};
  const std::string digest = sha256_hex(stored_json(payload));
  if (!request.idempotency_key.empty()) {
    Statement known(db_,
                    "SELECT payload_digest, thread_id, user_message_id, position FROM transient_turns "
                    "WHERE user_id = ? AND idempotency_key = ?");
    known.bind(1, request.user_id).bind(2, request.idempotency_key);
    if (known.step()) {
      if (known.text(0) != digest) return {SubmitOutcome::kIdempotencyConflict, {}, {}, 0};
      return {SubmitOutcome::kReplayed, known.text(1), known.text(2), known.integer(3)};
    }
    Statement durable(db_, "SELECT 1 FROM runs WHERE user_id = ? AND idempotency_key = ?");
    durable.bind(1, request.user_id).bind(2, request.idempotency_key);
    if (durable.step()) return {SubmitOutcome::kIdempotencyConflict, {}, {}, 0};
  }

  const int64_t now = clock_();
  TransientTurn turn{SubmitOutcome::kAccepted, {}, new_id("msg_"), 0};
  if (request.thread_id) {
    Statement thread(db_, "SELECT 1 FROM threads WHERE id = ? AND user_id = ? AND anonymous = 1");
    thread.bind(1, *request.thread_id).bind(2, request.user_id);
    if (!thread.step()) return {SubmitOutcome::kThreadNotFound, {}, {}, 0};
    turn.thread_id = *request.thread_id;
  } else {
    turn.thread_id = new_id("thr_");
    Statement create(
        db_,
        "INSERT INTO threads (id, user_id, title, anonymous, created_at, updated_at, updated_ms) "
        "VALUES (?, ?, ?, 1, ?, ?, ?)");
    create.bind(1, turn.thread_id).bind(2, request.user_id).bind(3, conversation_title(request.message));
    create.bind(4, iso8601(now)).bind(5, iso8601(now)).bind(6, now).run();
  }
  turn.position = next_position(turn.thread_id);
  const nlohmann::json user_row = {{"id", turn.user_message_id},
                                   {"role", "user"},
                                   {"content", request.message},
                                   {"createdAt", iso8601(now)}};
  Statement message(db_,
                    "INSERT INTO messages (id, thread_id, position, role, body) VALUES (?, ?, ?, 'user', ?)");
  message.bind(1, turn.user_message_id)
      .bind(2, turn.thread_id)
      .bind(3, turn.position)
      .bind(4, stored_json(user_row));
  message.run();
  if (!request.idempotency_key.empty()) {
    Statement remember(db_,
                       "INSERT INTO transient_turns (user_id, idempotency_key, payload_digest, thread_id, "
                       "user_message_id, position) VALUES (?, ?, ?, ?, ?, ?)");
    remember.bind(1, request.user_id)
        .bind(2, request.idempotency_key)
        .bind(3, digest)
        .bind(4, turn.thread_id);
    remember.bind(5, turn.user_message_id).bind(6, turn.position).run();
  }
  touch_thread(turn.thread_id, now);
  tx.commit();
  return turn;
}

void ChatStore::finish_transient(const TransientTurn& turn, const nlohmann::json& assistant_row) {
  auto guard = db_.lock();
  Transaction tx(db_);
  Statement answered(
      db_,
      "SELECT 1 FROM messages WHERE thread_id = ? AND role = 'assistant' AND body ->> '$.replyToId' = ?");
  answered.bind(1, turn.thread_id).bind(2, turn.user_message_id);
  if (answered.step()) return;
  Statement thread(db_, "SELECT 1 FROM threads WHERE id = ?");
  thread.bind(1, turn.thread_id);
  // The conversation was deleted while its reply streamed: there is nothing left to keep it in.
  if (!thread.step()) return;
  Statement message(
      db_, "INSERT INTO messages (id, thread_id, position, role, body) VALUES (?, ?, ?, 'assistant', ?)");
  message.bind(1, assistant_row.value("id", ""))
      .bind(2, turn.thread_id)
      .bind(3, next_position(turn.thread_id));
  message.bind(4, stored_json(assistant_row)).run();
  touch_thread(turn.thread_id, clock_());
  tx.commit();
}

}  // namespace tavrin::service

/*
 * Stores chat turns of two kinds and answers queries about them. A durable turn enters through
 * submit, which writes the user message, a runs row and its first event; append_event then adds
 * numbered events, and finish_run closes it with the reply and its usage. An incognito turn goes
 * through begin_transient and finish_transient, which write messages but no run or events. Both
 * kinds share the threads and messages tables and one space of idempotency keys per user, so each
 * start checks the other kind's table. Each public method does its work inside a single db_.read
 * or db_.write.
 */
#include "chat_store.h"

#include <cctype>
#include <vector>

#include "secrets.h"

namespace tavrin::service {
namespace {

// The columns read_run looks up by name. A query that feeds read_run has to select them all, and
// may add more, as submit does with payload_digest.
constexpr const char* kRunColumns =
    "id, user_id, thread_id, idempotency_key, message, requested_model, selected_model, user_message_id, "
    "message_seq, turn_order, state, last_seq, created_at, updated_at";

// Fingerprint of what the client asked for, used to tell a retry from a new request under an old
// key. The thread id counts as sent: a turn first sent without one must be retried without one,
// since adding the id of the thread it created changes the digest and gives a conflict.
std::string payload_digest(const SubmitRequest& request) {
  const nlohmann::json payload = {
      {"message", request.message},
      {"model", request.model},
      {"threadId", request.thread_id ? nlohmann::json(*request.thread_id) : nlohmann::json(nullptr)},
      {"anonymous", false}};
  return sha256_hex(stored_json(payload));
}

}  // namespace

// Takes the first line that has text. A run of white space becomes one space, written only when
// another character follows, so none is left at either end: "\n\n Plan  a trip \nto Rome" becomes
// "Plan a trip". Input with nothing but white space gets the fixed title.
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
    // UTF-8 continuation bytes have the top bits 10, so the test matches only bytes that begin a
    // character. For "é!", three bytes long, starts holds 0 and 2.
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  if (starts.size() <= 60) return line;
  // With 61 characters or more, the text before the 60th is kept, 59 in all, leaving room for the
  // ellipsis within the limit of 60. Spaces at the cut are then dropped so that the ellipsis
  // follows a word directly.
  std::string cut = line.substr(0, starts[59]);
  while (!cut.empty() && cut.back() == ' ') cut.pop_back();
  return cut + "…";
}

ChatStore::ChatStore(Database& db, Clock clock) : db_(db), clock_(std::move(clock)) {}

// Steps the statement once and copies that row, so a list is read by calling it until it answers
// nothing. The statement stays on the row afterwards, and the caller can still read further
// columns from it.
std::optional<RunRow> ChatStore::read_run(Statement& stmt) {
  if (!stmt.step()) return std::nullopt;
  RunRow run;
  run.id = stmt.text("id");
  run.user_id = stmt.text("user_id");
  run.thread_id = stmt.text("thread_id");
  run.idempotency_key = stmt.text("idempotency_key");
  run.message = stmt.text("message");
  run.requested_model = stmt.text("requested_model");
  run.selected_model = stmt.text("selected_model");
  run.user_message_id = stmt.text("user_message_id");
  run.message_seq = stmt.integer("message_seq");
  run.turn_order = stmt.integer("turn_order");
  run.state = stmt.text("state");
  run.last_seq = stmt.integer("last_seq");
  run.created_at = stmt.text("created_at");
  run.updated_at = stmt.text("updated_at");
  return run;
}

// Continues after the highest position, or starts at 0 when the thread has no messages. Two
// writers that read the same maximum would get the same position, so call it in the write
// transaction that inserts the message.
int64_t ChatStore::next_position(const Connection& sql, const std::string& thread_id) {
  auto next =
      sql.query("SELECT COALESCE(MAX(position) + 1, 0) AS next FROM messages WHERE thread_id = ?", thread_id);
  next.step();
  return next.integer("next");
}

// Moves the thread to the top of list_sessions, which sorts by updated_ms. It does not check the
// owner, so callers pass a thread they have already matched to the user, and a thread that is gone
// simply matches no row.
void ChatStore::touch_thread(const Connection& sql, const std::string& thread_id, int64_t now) {
  sql.run("UPDATE threads SET updated_at = ?, updated_ms = ? WHERE id = ?", iso8601(now), now, thread_id);
}

// Numbers an event by raising the run's own last_seq and taking the new value, so a run at 4 gets
// event 5 and runs count independently. The counter and the event row have to change in the same
// transaction, or the numbering would show a gap or give a number twice. The runs row must already
// exist.
int64_t ChatStore::insert_event(const Connection& sql, const std::string& run_id, const std::string& type,
                                const nlohmann::json& data, int64_t now) {
  auto bump =
      sql.query("UPDATE runs SET last_seq = last_seq + 1, updated_at = ? WHERE id = ? RETURNING last_seq",
                iso8601(now), run_id);
  // No row comes back when the run was deleted in the meantime. Throwing here stops the caller
  // before it writes an event, or in finish_run a reply, for a run that no longer exists.
  if (!bump.step()) throw StorageError("run " + run_id + " vanished");
  const int64_t seq = bump.integer("last_seq");
  bump.run();
  sql.run(
      "INSERT INTO run_events (run_id, seq, type, data, created_at, created_ms) VALUES (?, ?, ?, ?, ?, ?)",
      run_id, seq, type, stored_json(data), iso8601(now), now);
  // The state column follows the event log: this is the only event type that changes it, and
  // `data` has to carry the new value under "state".
  if (type == "run.state_changed") {
    sql.run("UPDATE runs SET state = ? WHERE id = ?", data.value("state", ""), run_id);
  }
  return seq;
}

// The order of the checks decides the answer. The key is looked up first, so a retry of a turn
// that is still running is answered with its run and not with kRunInProgress. Every refusal comes
// before the first insert and therefore leaves nothing behind.
SubmitResult ChatStore::submit(const SubmitRequest& request) {
  return db_.write([&](const Connection& sql) -> SubmitResult {
    const std::string digest = payload_digest(request);
    {
      auto known = sql.query(std::string("SELECT ") + kRunColumns +
                                 ", payload_digest FROM runs WHERE user_id = ? AND idempotency_key = ?",
                             request.user_id, request.idempotency_key);
      if (auto run = read_run(known)) {
        // read_run left the statement on the found row, so the stored digest can be read from it.
        // On a conflict the caller gets an empty RunRow and not the run that holds the key.
        const bool same = known.text("payload_digest") == digest;
        return {same ? SubmitOutcome::kReplayed : SubmitOutcome::kIdempotencyConflict,
                same ? *run : RunRow{}};
      }
    }
    // A key already spent on an incognito turn is a conflict even if the message is the same,
    // because that turn has no run to answer with.
    if (sql.query("SELECT 1 FROM transient_turns WHERE user_id = ? AND idempotency_key = ?", request.user_id,
                  request.idempotency_key)
            .step()) {
      return {SubmitOutcome::kIdempotencyConflict, {}};
    }
    const int64_t now = clock_();
    std::string thread_id;
    if (request.thread_id) {
      if (!sql.query("SELECT 1 FROM threads WHERE id = ? AND user_id = ? AND anonymous = 0",
                     *request.thread_id, request.user_id)
               .step()) {
        return {SubmitOutcome::kThreadNotFound, {}};
      }
      thread_id = *request.thread_id;
      // Keeps a thread to one unfinished run at a time, so the next question is not stored before
      // the previous reply. Any state other than these three counts as unfinished;
      // nonterminal_runs uses the same list, and a new final state has to be added to both.
      if (sql.query("SELECT 1 FROM runs WHERE thread_id = ? AND state NOT IN ('succeeded', 'failed', "
                    "'cancelled')",
                    thread_id)
              .step()) {
        return {SubmitOutcome::kRunInProgress, {}};
      }
    } else {
      thread_id = new_id("thr_");
      sql.run(
          "INSERT INTO threads (id, user_id, title, anonymous, created_at, updated_at, updated_ms) "
          "VALUES (?, ?, ?, 0, ?, ?, ?)",
          thread_id, request.user_id, conversation_title(request.message), iso8601(now), iso8601(now), now);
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
    // message_seq counts messages and turn_order counts runs, both from 0. After two finished
    // turns the thread holds messages 0 to 3, so the third turn gets message_seq 4 and turn_order
    // 2.
    run.message_seq = next_position(sql, thread_id);
    {
      auto turns = sql.query("SELECT COUNT(*) AS turns FROM runs WHERE thread_id = ?", thread_id);
      turns.step();
      run.turn_order = turns.integer("turns");
    }
    run.state = "queued";
    run.created_at = run.updated_at = iso8601(now);

    const nlohmann::json user_row = {{"id", run.user_message_id},
                                     {"role", "user"},
                                     {"content", request.message},
                                     {"createdAt", run.created_at}};
    sql.run("INSERT INTO messages (id, thread_id, position, role, body) VALUES (?, ?, ?, 'user', ?)",
            run.user_message_id, thread_id, run.message_seq, stored_json(user_row));
    // The insert leaves last_seq to the table. It has to come before insert_event, which updates
    // this row to get its number and throws when there is none.
    sql.run(
        "INSERT INTO runs (id, user_id, thread_id, idempotency_key, payload_digest, message, "
        "requested_model, "
        "selected_model, user_message_id, message_seq, turn_order, state, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        run.id, run.user_id, run.thread_id, run.idempotency_key, digest, run.message, run.requested_model,
        run.selected_model, run.user_message_id, run.message_seq, run.turn_order, run.state, run.created_at,
        run.updated_at);
    // The returned number is copied into `run` so that the caller sees the same last_seq as the
    // database. This event type does not touch the state column, which already says "queued" from
    // the insert.
    run.last_seq = insert_event(sql, run.id, "run.accepted",
                                {{"runId", run.id},
                                 {"threadId", thread_id},
                                 {"messageSeq", run.message_seq},
                                 {"turnOrder", run.turn_order},
                                 {"state", "queued"},
                                 {"stateCategory", "queued"},
                                 {"reasonCode", "accepted"}},
                                now);
    touch_thread(sql, thread_id, now);
    return {SubmitOutcome::kAccepted, run};
  });
}

int64_t ChatStore::append_event(const std::string& run_id, const std::string& type,
                                const nlohmann::json& data) {
  return db_.write([&](const Connection& sql) { return insert_event(sql, run_id, type, data, clock_()); });
}

// The final event, the reply, the usage and the thread's new time go into one write, so a reader
// never finds a finished run without its reply. Writing the event first means a deleted run throws
// before a message is added.
int64_t ChatStore::finish_run(const RunRow& run, const std::string& from_state, const std::string& state,
                              const std::string& reason, const nlohmann::json& assistant_row,
                              const RunUsage& usage) {
  return db_.write([&](const Connection& sql) {
    const int64_t now = clock_();
    const int64_t seq =
        insert_event(sql, run.id, "run.state_changed", state_changed_data(from_state, state, reason), now);
    sql.run("INSERT INTO messages (id, thread_id, position, role, body) VALUES (?, ?, ?, 'assistant', ?)",
            assistant_row.value("id", ""), run.thread_id, next_position(sql, run.thread_id),
            stored_json(assistant_row));
    // The totals replace what is in the row and are not added to it, so `usage` must cover the
    // whole run.
    sql.run(
        "UPDATE runs SET input_tokens = ?, output_tokens = ?, cache_read_tokens = ?, cache_write_tokens = ?, "
        "cost_usd = ?, calls = ? WHERE id = ?",
        usage.tokens.input, usage.tokens.output, usage.tokens.cache_read, usage.tokens.cache_write,
        usage.cost_usd, usage.calls, run.id);
    touch_thread(sql, run.thread_id, now);
    return seq;
  });
}

// after_seq is exclusive: with 5 and a limit of 2 the answer is events 6 and 7, and passing 7 next
// continues from there. An unknown run and one with nothing newer both give an empty list.
std::vector<StoredEvent> ChatStore::events_after(const std::string& run_id, int64_t after_seq, int limit) {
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

// The user id is part of the query, so another user's run is answered as if it did not exist.
std::optional<RunRow> ChatStore::find_run(const std::string& user_id, const std::string& run_id) {
  return db_.read([&](const Connection& sql) {
    auto select = sql.query(std::string("SELECT ") + kRunColumns + " FROM runs WHERE id = ? AND user_id = ?",
                            run_id, user_id);
    return read_run(select);
  });
}

// Finds a run whoever owns it; a caller acting on a user's request needs find_run instead.
std::optional<RunRow> ChatStore::run_by_id(const std::string& run_id) {
  return db_.read([&](const Connection& sql) {
    auto select = sql.query(std::string("SELECT ") + kRunColumns + " FROM runs WHERE id = ?", run_id);
    return read_run(select);
  });
}

std::vector<RunRow> ChatStore::list_runs(const std::string& user_id, int limit) {
  return db_.read([&](const Connection& sql) {
    // Newest first; rowid settles the order of runs with the same created_at.
    auto select = sql.query(std::string("SELECT ") + kRunColumns +
                                " FROM runs WHERE user_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?",
                            user_id, limit);
    std::vector<RunRow> runs;
    while (auto run = read_run(select)) runs.push_back(std::move(*run));
    return runs;
  });
}

// Covers all users and goes in rowid order, so earlier runs normally come first.
std::vector<RunRow> ChatStore::nonterminal_runs() {
  return db_.read([&](const Connection& sql) {
    auto select =
        sql.query(std::string("SELECT ") + kRunColumns +
                  " FROM runs WHERE state NOT IN ('succeeded', 'failed', 'cancelled') ORDER BY rowid");
    std::vector<RunRow> runs;
    while (auto run = read_run(select)) runs.push_back(std::move(*run));
    return runs;
  });
}

nlohmann::json ChatStore::list_sessions(const std::string& user_id) {
  return db_.read([&](const Connection& sql) {
    // Incognito threads are left out. The sort uses the millisecond column, with rowid to settle
    // ties, while the client is given the text time.
    auto select = sql.query(
        "SELECT id, title, updated_at FROM threads WHERE user_id = ? AND anonymous = 0 "
        "ORDER BY updated_ms DESC, rowid DESC",
        user_id);
    auto sessions = nlohmann::json::array();
    while (select.step()) {
      sessions.push_back({{"threadId", select.text("id")},
                          {"title", select.text("title")},
                          {"updatedAt", select.text("updated_at")}});
    }
    return sessions;
  });
}

// Nothing means the thread is unknown or belongs to someone else; a thread without messages still
// answers, with an empty array. Incognito threads are not filtered out here as they are in
// list_sessions.
std::optional<nlohmann::json> ChatStore::history(const std::string& user_id, const std::string& thread_id) {
  return db_.read([&](const Connection& sql) -> std::optional<nlohmann::json> {
    auto thread =
        sql.query("SELECT title, updated_at FROM threads WHERE id = ? AND user_id = ?", thread_id, user_id);
    if (!thread.step()) return std::nullopt;
    nlohmann::json answer = {{"threadId", thread_id},
                             {"title", thread.text("title")},
                             {"updatedAt", thread.text("updated_at")},
                             {"messages", nlohmann::json::array()}};
    auto messages = sql.query("SELECT body FROM messages WHERE thread_id = ? ORDER BY position", thread_id);
    while (messages.step()) answer["messages"].push_back(nlohmann::json::parse(messages.text("body")));
    return answer;
  });
}

// False when no row matched, whether the id is unknown or the thread is another user's.
bool ChatStore::delete_thread(const std::string& user_id, const std::string& thread_id) {
  return db_.write([&](const Connection& sql) {
    return sql.run("DELETE FROM threads WHERE id = ? AND user_id = ?", thread_id, user_id) > 0;
  });
}

std::optional<nlohmann::json> ChatStore::session_usage(const std::string& user_id,
                                                       const std::string& thread_id) {
  return db_.read([&](const Connection& sql) -> std::optional<nlohmann::json> {
    if (!sql.query("SELECT 1 FROM threads WHERE id = ? AND user_id = ?", thread_id, user_id).step()) {
      return std::nullopt;
    }
    // SUM over no rows is NULL, and COALESCE turns that into 0. An incognito thread has no runs,
    // so its usage is all zeros and not an error.
    auto sum = sql.query(
        "SELECT COALESCE(SUM(cost_usd), 0) AS cost_usd, COALESCE(SUM(calls), 0) AS calls, "
        "COALESCE(SUM(input_tokens), 0) AS input_tokens, COALESCE(SUM(output_tokens), 0) AS output_tokens, "
        "COALESCE(SUM(cache_read_tokens), 0) AS cache_read_tokens, "
        "COALESCE(SUM(cache_write_tokens), 0) AS cache_write_tokens FROM runs WHERE thread_id = ?",
        thread_id);
    sum.step();
    return nlohmann::json{{"threadId", thread_id},
                          {"costUsd", sum.real("cost_usd")},
                          {"calls", sum.integer("calls")},
                          {"inputTokens", sum.integer("input_tokens")},
                          {"outputTokens", sum.integer("output_tokens")},
                          {"cacheReadTokens", sum.integer("cache_read_tokens")},
                          {"cacheWriteTokens", sum.integer("cache_write_tokens")}};
  });
}

// Starts an incognito turn, or answers the earlier one when the same key comes with the same
// payload. A replay returns the stored thread, message id and position, which lets
// finish_transient recognise a reply that was already saved.
TransientTurn ChatStore::begin_transient(const TransientRequest& request) {
  return db_.write([&](const Connection& sql) -> TransientTurn {
    const nlohmann::json payload = {
        {"message", request.message},
        {"model", request.model},
        {"threadId", request.thread_id ? nlohmann::json(*request.thread_id) : nlohmann::json(nullptr)},
        {"anonymous", true}};
    const std::string digest = sha256_hex(stored_json(payload));
    // An empty key means the client asked for no replay protection: nothing is looked up or
    // recorded, and sending the same message twice stores it twice. Without this test, all turns
    // without a key would be compared with each other.
    if (!request.idempotency_key.empty()) {
      auto known = sql.query(
          "SELECT payload_digest, thread_id, user_message_id, position FROM transient_turns "
          "WHERE user_id = ? AND idempotency_key = ?",
          request.user_id, request.idempotency_key);
      if (known.step()) {
        if (known.text("payload_digest") != digest) return {SubmitOutcome::kIdempotencyConflict, {}, {}, 0};
        return {SubmitOutcome::kReplayed, known.text("thread_id"), known.text("user_message_id"),
                known.integer("position")};
      }
      // The counterpart of the check in submit: a key that belongs to a durable run cannot start
      // an incognito turn.
      if (sql.query("SELECT 1 FROM runs WHERE user_id = ? AND idempotency_key = ?", request.user_id,
                    request.idempotency_key)
              .step()) {
        return {SubmitOutcome::kIdempotencyConflict, {}, {}, 0};
      }
    }

    const int64_t now = clock_();
    TransientTurn turn{SubmitOutcome::kAccepted, {}, new_id("msg_"), 0};
    if (request.thread_id) {
      if (!sql.query("SELECT 1 FROM threads WHERE id = ? AND user_id = ? AND anonymous = 1",
                     *request.thread_id, request.user_id)
               .step()) {
        return {SubmitOutcome::kThreadNotFound, {}, {}, 0};
      }
      turn.thread_id = *request.thread_id;
    } else {
      turn.thread_id = new_id("thr_");
      sql.run(
          "INSERT INTO threads (id, user_id, title, anonymous, created_at, updated_at, updated_ms) "
          "VALUES (?, ?, ?, 1, ?, ?, ?)",
          turn.thread_id, request.user_id, conversation_title(request.message), iso8601(now), iso8601(now),
          now);
    }
    turn.position = next_position(sql, turn.thread_id);
    const nlohmann::json user_row = {{"id", turn.user_message_id},
                                     {"role", "user"},
                                     {"content", request.message},
                                     {"createdAt", iso8601(now)}};
    sql.run("INSERT INTO messages (id, thread_id, position, role, body) VALUES (?, ?, ?, 'user', ?)",
            turn.user_message_id, turn.thread_id, turn.position, stored_json(user_row));
    if (!request.idempotency_key.empty()) {
      sql.run(
          "INSERT INTO transient_turns (user_id, idempotency_key, payload_digest, thread_id, "
          "user_message_id, "
          "position) VALUES (?, ?, ?, ?, ?, ?)",
          request.user_id, request.idempotency_key, digest, turn.thread_id, turn.user_message_id,
          turn.position);
    }
    touch_thread(sql, turn.thread_id, now);
    return turn;
  });
}

void ChatStore::finish_transient(const TransientTurn& turn, const nlohmann::json& assistant_row) {
  db_.write([&](const Connection& sql) {
    // Makes a second finish harmless. After a replay, two replies may arrive for one user message;
    // the first is kept and the later one dropped. This works only if assistant_row carries the
    // user message's id as "replyToId".
    if (sql.query("SELECT 1 FROM messages WHERE thread_id = ? AND role = 'assistant' AND body ->> "
                  "'$.replyToId' = ?",
                  turn.thread_id, turn.user_message_id)
            .step()) {
      return;
    }
    // The conversation was deleted while its reply streamed: there is nothing left to keep it in.
    if (!sql.query("SELECT 1 FROM threads WHERE id = ?", turn.thread_id).step()) return;
    sql.run("INSERT INTO messages (id, thread_id, position, role, body) VALUES (?, ?, ?, 'assistant', ?)",
            assistant_row.value("id", ""), turn.thread_id, next_position(sql, turn.thread_id),
            stored_json(assistant_row));
    touch_thread(sql, turn.thread_id, clock_());
  });
}

}  // namespace tavrin::service

/*
 * Stores an incognito turn in two steps: begin records the user's message and answers its ids, and
 * finish later appends the reply to the same thread. The IncognitoTurn carries the ids between
 * them, since no database call stays open while the reply is produced. Each step does its checks
 * and its inserts inside a single db_.write call.
 */
#include "incognito_store.h"

#include "run_frames.h"
#include "secrets.h"
#include "thread_store.h"

namespace tavrin::service {

IncognitoTurn IncognitoStore::begin(const IncognitoRequest& request) {
  return db_.write([&](const Connection& sql) -> IncognitoTurn {
    // The digest covers everything that makes a retry the same request. A first message sent with
    // no thread must be retried with no thread: naming the thread it created changes threadId from
    // null to an id, and the key then answers a conflict.
    const nlohmann::json payload = {
        {"message", request.message},
        {"model", request.model},
        {"threadId", request.thread_id ? nlohmann::json(*request.thread_id) : nlohmann::json(nullptr)},
        {"anonymous", true}};
    const std::string digest = sha256_hex(stored_json(payload));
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
      // Keys are shared with ordinary runs of the same user, so one already used there is a
      // conflict here, whatever its payload was.
      if (sql.query("SELECT 1 FROM runs WHERE user_id = ? AND idempotency_key = ?", request.user_id,
                    request.idempotency_key)
              .step()) {
        return {SubmitOutcome::kIdempotencyConflict, {}, {}, 0};
      }
    }

    const int64_t now = clock_();
    IncognitoTurn turn{SubmitOutcome::kAccepted, {}, new_id("msg_"), 0};
    if (request.thread_id) {
      // This comes before the first insert, so an unknown thread leaves no message behind and does
      // not use up the key.
      if (!has_thread(sql, request.user_id, *request.thread_id, true)) {
        return {SubmitOutcome::kThreadNotFound, {}, {}, 0};
      }
      turn.thread_id = *request.thread_id;
    } else {
      turn.thread_id = create_thread(sql, request.user_id, request.message, true, now);
    }
    turn.position =
        append_user_message(sql, turn.thread_id, turn.user_message_id, request.message, iso8601(now));
    // The row needs the position that the append has just answered. Turns without a key are not
    // recorded, as there is nothing to look them up by.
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

void IncognitoStore::finish(const IncognitoTurn& turn, const nlohmann::json& assistant_row) {
  db_.write([&](const Connection& sql) {
    // A reply is tied to its turn by replyToId in the stored body, not by its place in the thread,
    // so a second finish is recognised even after later turns were added.
    if (sql.query("SELECT 1 FROM messages WHERE thread_id = ? AND role = 'assistant' AND body ->> "
                  "'$.replyToId' = ?",
                  turn.thread_id, turn.user_message_id)
            .step()) {
      return;
    }
    // The conversation was deleted while its reply streamed: there is nothing left to keep it in.
    if (!sql.query("SELECT 1 FROM threads WHERE id = ?", turn.thread_id).step()) return;
    append_assistant_message(sql, turn.thread_id, assistant_row);
    touch_thread(sql, turn.thread_id, clock_());
  });
}

}  // namespace tavrin::service

#include "storage/migrations.h"

#include <array>
#include <string>

namespace tavrin::service {
namespace {

// Never edit a shipped migration: add a new one at the end.
constexpr std::array kMigrations = {
    R"sql(
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL
);
CREATE TABLE auth_codes (
  code_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_ms INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE access_tokens (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_ms INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  revoked INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE user_tokens (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  token_hash TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL,
  last_used_at TEXT,
  revoked INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE threads (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  anonymous INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  updated_ms INTEGER NOT NULL
);
CREATE INDEX threads_by_user ON threads(user_id, updated_ms);
CREATE TABLE messages (
  id TEXT PRIMARY KEY,
  thread_id TEXT NOT NULL REFERENCES threads(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  role TEXT NOT NULL,
  body TEXT NOT NULL,
  UNIQUE (thread_id, position)
);
CREATE TABLE runs (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  thread_id TEXT NOT NULL REFERENCES threads(id) ON DELETE CASCADE,
  idempotency_key TEXT NOT NULL,
  payload_digest TEXT NOT NULL,
  message TEXT NOT NULL,
  requested_model TEXT NOT NULL,
  selected_model TEXT NOT NULL,
  user_message_id TEXT NOT NULL,
  message_seq INTEGER NOT NULL,
  turn_order INTEGER NOT NULL,
  state TEXT NOT NULL,
  last_seq INTEGER NOT NULL DEFAULT 0,
  input_tokens INTEGER NOT NULL DEFAULT 0,
  output_tokens INTEGER NOT NULL DEFAULT 0,
  cache_read_tokens INTEGER NOT NULL DEFAULT 0,
  cache_write_tokens INTEGER NOT NULL DEFAULT 0,
  cost_usd REAL NOT NULL DEFAULT 0,
  calls INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (user_id, idempotency_key)
);
CREATE INDEX runs_by_thread ON runs(thread_id);
CREATE TABLE run_events (
  run_id TEXT NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  type TEXT NOT NULL,
  data TEXT NOT NULL,
  created_at TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  PRIMARY KEY (run_id, seq)
);
CREATE TABLE preferences (
  user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  body TEXT NOT NULL
);
)sql",
    // Incognito turns are not runs, but a retry with the same key must still not add a second message.
    R"sql(
CREATE TABLE transient_turns (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  idempotency_key TEXT NOT NULL,
  payload_digest TEXT NOT NULL,
  thread_id TEXT NOT NULL REFERENCES threads(id) ON DELETE CASCADE,
  user_message_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  PRIMARY KEY (user_id, idempotency_key)
);
)sql",
    // Account side: token prefixes and revocation times, refresh token families, codes bound to their
    // redirect address, devices, model keys, connections, metered usage, plans and feedback.
    R"sql(
ALTER TABLE user_tokens ADD COLUMN token_prefix TEXT NOT NULL DEFAULT '';
ALTER TABLE user_tokens ADD COLUMN revoked_at TEXT;
ALTER TABLE access_tokens ADD COLUMN family_id TEXT;
ALTER TABLE refresh_tokens ADD COLUMN family_id TEXT;
ALTER TABLE refresh_tokens ADD COLUMN rotated_ms INTEGER;
ALTER TABLE auth_codes ADD COLUMN redirect_uri TEXT;
CREATE INDEX refresh_tokens_by_family ON refresh_tokens(family_id);
CREATE INDEX access_tokens_by_family ON access_tokens(family_id);
CREATE TABLE devices (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  install_id TEXT NOT NULL,
  name TEXT NOT NULL,
  custom_name TEXT,
  model TEXT,
  platform TEXT,
  is_primary INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  last_seen_at TEXT,
  UNIQUE (user_id, install_id)
);
CREATE TABLE model_keys (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  provider TEXT NOT NULL,
  sealed_key TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (user_id, provider)
);
CREATE TABLE account_settings (
  user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  active_source TEXT NOT NULL DEFAULT 'local',
  plan_id TEXT NOT NULL DEFAULT 'free',
  soft_cap_credits INTEGER,
  has_billing_account INTEGER NOT NULL DEFAULT 0,
  period_start_ms INTEGER
);
CREATE TABLE connections (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  connector_id TEXT NOT NULL,
  status TEXT NOT NULL,
  sealed_key TEXT,
  connected_at TEXT NOT NULL,
  PRIMARY KEY (user_id, connector_id)
);
CREATE TABLE pending_grants (
  id_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  subject TEXT NOT NULL,
  expires_ms INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE usage_events (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  occurred_ms INTEGER NOT NULL,
  model TEXT NOT NULL,
  provider TEXT NOT NULL,
  subsystem TEXT NOT NULL,
  workload TEXT NOT NULL,
  source TEXT,
  input_tokens INTEGER NOT NULL,
  output_tokens INTEGER NOT NULL,
  cache_read_tokens INTEGER NOT NULL,
  cache_write_tokens INTEGER NOT NULL,
  cost_usd REAL NOT NULL,
  own_key INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX usage_events_by_user ON usage_events(user_id, occurred_ms);
CREATE TABLE feedback (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  message TEXT NOT NULL,
  created_at TEXT NOT NULL
);
)sql",
    // Imported history and what was distilled from it; standing rules; notifications.
    R"sql(
CREATE TABLE imported_conversations (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  source TEXT NOT NULL,
  external_id TEXT NOT NULL,
  title TEXT NOT NULL,
  digest TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  turn_count INTEGER NOT NULL,
  entities TEXT NOT NULL,
  imported_ms INTEGER NOT NULL,
  digested_ms INTEGER NOT NULL,
  PRIMARY KEY (user_id, source, external_id)
);
CREATE TABLE conversation_instructions (
  user_id TEXT NOT NULL,
  source TEXT NOT NULL,
  external_id TEXT NOT NULL,
  rule_key TEXT NOT NULL,
  rule TEXT NOT NULL,
  quote TEXT NOT NULL,
  position INTEGER NOT NULL,
  PRIMARY KEY (user_id, source, external_id, rule_key),
  FOREIGN KEY (user_id, source, external_id)
    REFERENCES imported_conversations(user_id, source, external_id) ON DELETE CASCADE
);
CREATE INDEX instructions_by_key ON conversation_instructions(user_id, rule_key);
CREATE TABLE rule_decisions (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  rule_key TEXT NOT NULL,
  decision TEXT NOT NULL,
  PRIMARY KEY (user_id, rule_key)
);
CREATE TABLE enforced_rules (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  rule TEXT NOT NULL,
  reason TEXT NOT NULL,
  source TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX enforced_by_user ON enforced_rules(user_id, id);
CREATE TABLE notifications (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  body TEXT,
  chat_thread_id TEXT,
  created_at TEXT NOT NULL,
  read INTEGER NOT NULL DEFAULT 0,
  claimed INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX notifications_by_user ON notifications(user_id, seq);
)sql",
    // Mining reads whole instructions now and keeps the user's reason; what the earlier reading stored
    // (reactions among it) is dropped, and the next import of each conversation distils it again.
    // An enforced rule is stored once per wording.
    R"sql(
ALTER TABLE conversation_instructions ADD COLUMN reason TEXT NOT NULL DEFAULT '';
DELETE FROM conversation_instructions;
UPDATE imported_conversations SET digest = '';
ALTER TABLE enforced_rules ADD COLUMN rule_key TEXT NOT NULL DEFAULT '';
UPDATE enforced_rules SET rule_key = lower(trim(rule, ' .!'));
DELETE FROM enforced_rules WHERE id NOT IN (SELECT MIN(id) FROM enforced_rules GROUP BY user_id, rule_key);
CREATE UNIQUE INDEX enforced_rule_once ON enforced_rules(user_id, rule_key);
)sql",
    // Conversation search: one row per conversation title (rowid = -threads.rowid) and one per message
    // (rowid = messages.rowid), so the triggers keep it in step by rowid whichever store writes. Incognito
    // conversations are never indexed.
    R"sql(
CREATE VIRTUAL TABLE conversation_search USING fts5(
  title, body, thread_id UNINDEXED, message_id UNINDEXED, user_id UNINDEXED,
  tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3');
INSERT INTO conversation_search (conversation_search, rank) VALUES ('rank', 'bm25(4.0, 1.0, 0.0, 0.0, 0.0)');
CREATE TRIGGER conversation_search_thread_added AFTER INSERT ON threads WHEN NEW.anonymous = 0 BEGIN
  INSERT INTO conversation_search (rowid, title, body, thread_id, message_id, user_id)
  VALUES (-NEW.rowid, NEW.title, '', NEW.id, '', NEW.user_id);
END;
CREATE TRIGGER conversation_search_thread_renamed AFTER UPDATE OF title ON threads WHEN NEW.anonymous = 0
BEGIN
  UPDATE conversation_search SET title = NEW.title WHERE rowid = -NEW.rowid;
END;
CREATE TRIGGER conversation_search_thread_removed AFTER DELETE ON threads BEGIN
  DELETE FROM conversation_search WHERE rowid = -OLD.rowid;
END;
CREATE TRIGGER conversation_search_message_added AFTER INSERT ON messages
WHEN (SELECT anonymous FROM threads WHERE id = NEW.thread_id) = 0 BEGIN
  INSERT INTO conversation_search (rowid, title, body, thread_id, message_id, user_id)
  SELECT NEW.rowid, '', COALESCE(CASE NEW.role
           WHEN 'user' THEN json_extract(NEW.body, '$.content')
           ELSE (SELECT group_concat(json_extract(b.value, '$.content'), char(10))
                 FROM json_each(NEW.body, '$.blocks') AS b WHERE json_extract(b.value, '$.kind') = 'text')
         END, ''), NEW.thread_id, NEW.id, t.user_id
  FROM threads AS t WHERE t.id = NEW.thread_id;
END;
CREATE TRIGGER conversation_search_message_removed AFTER DELETE ON messages BEGIN
  DELETE FROM conversation_search WHERE rowid = OLD.rowid;
END;
INSERT INTO conversation_search (rowid, title, body, thread_id, message_id, user_id)
SELECT -rowid, title, '', id, '', user_id FROM threads WHERE anonymous = 0;
INSERT INTO conversation_search (rowid, title, body, thread_id, message_id, user_id)
SELECT m.rowid, '', COALESCE(CASE m.role
         WHEN 'user' THEN json_extract(m.body, '$.content')
         ELSE (SELECT group_concat(json_extract(b.value, '$.content'), char(10))
               FROM json_each(m.body, '$.blocks') AS b WHERE json_extract(b.value, '$.kind') = 'text')
       END, ''), m.thread_id, m.id, t.user_id
FROM messages AS m JOIN threads AS t ON t.id = m.thread_id WHERE t.anonymous = 0;
)sql",
    // Refresh tokens expire; those issued before this get the full lifetime from now.
    R"sql(
ALTER TABLE refresh_tokens ADD COLUMN expires_ms INTEGER;
UPDATE refresh_tokens SET expires_ms = CAST(strftime('%s', 'now') AS INTEGER) * 1000 + 2592000000;
)sql",
    // Incognito conversations are kept in memory only; what earlier versions wrote of them goes.
    R"sql(
DELETE FROM transient_turns;
DELETE FROM threads WHERE anonymous = 1;
)sql",
    // Builds outlive the process that ran them; ids are unique across users.
    R"sql(
CREATE TABLE builds (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  record TEXT NOT NULL,
  finished INTEGER NOT NULL
);
CREATE INDEX unfinished_builds ON builds(finished) WHERE finished = 0;
)sql",
};

}  // namespace

// Answers how many migrations the file has had, not a version chosen by hand. SQLite reports 0 for
// a file where user_version was never set, so a newly created database starts at index 0 and gets
// the whole array. It takes only the lock and changes nothing, so it can be called before or after
// migrate.
int schema_version(const Database& db) {
  return db.read([](const Connection& sql) {
    auto version = sql.query("PRAGMA user_version");
    return version.step() ? static_cast<int>(version.integer("user_version")) : 0;
  });
}

int migrate(Database& db) {
  // Uses read although it changes settings, because read takes the lock without opening a
  // transaction, while write would begin one. SQLite also ignores a change of foreign_keys inside
  // a transaction without reporting an error, so moving these lines into a write would silently
  // leave the cascades off.
  db.read([](const Connection& sql) {
    // In-memory databases answer "memory" here; both are fine. The journal mode cannot change inside a
    // transaction, so these run before any write.
    sql.query("PRAGMA journal_mode=WAL").run();
    // With the write-ahead log, NORMAL syncs at checkpoints rather than at each commit. A power
    // loss can therefore drop the latest commits but does not corrupt the file, and frequent small
    // writes, such as run events, avoid a disk sync each. The setting belongs to the connection
    // and is not stored in the file, so it has to be made on every open.
    sql.exec("PRAGMA synchronous=NORMAL");
    // SQLite leaves foreign keys unenforced unless a connection asks for them, and the schema's ON
    // DELETE CASCADE clauses do nothing without this. It has to come before the migrations as
    // well: the one that deletes anonymous threads names only the threads table and leaves their
    // messages and runs, and through the runs their run_events, to the cascade. Without it those
    // rows would remain with no parent.
    sql.exec("PRAGMA foreign_keys=ON");
    // Deleted conversations, accounts and keys are overwritten in the file, not left in its free pages.
    sql.exec("PRAGMA secure_delete=ON");
  });
  int version = schema_version(db);
  // A count equal to the array size is current and passes; only a larger one is refused. With nine
  // entries, 9 goes on and 10 throws. The check precedes the loop, which would otherwise just do
  // nothing and let this program work on tables whose layout it does not know.
  if (version > static_cast<int>(kMigrations.size())) {
    throw StorageError("the data folder was written by a newer tavrin-service (schema version " +
                       std::to_string(version) + ")");
  }
  // The count doubles as the index of the next entry. With nine entries, a file at version 7 runs
  // index 7 and stores 8, then runs index 8 and stores 9, and the loop ends. The increment happens
  // only after write has returned, so after the commit. If a migration throws, the loop is left at
  // once and no later entry runs on a schema that lacks the failed step.
  for (; version < static_cast<int>(kMigrations.size()); ++version) {
    // Each migration shares one transaction with its new user_version, and SQLite rolls back table
    // changes and user_version alike. A failure or crash thus leaves either both or neither. Were
    // the number stored separately, a crash between the two could make the next start repeat a
    // CREATE TABLE or ALTER TABLE, which fails when the table or column already exists.
    db.write([&](const Connection& sql) {
      // One exec runs all statements of the text in order and stops at the first error, so order
      // within a text matters. The enforced_rules step shows it: rule_key is added with an empty
      // default, then filled, then duplicates are deleted, and only then is the unique index
      // created, which would fail on repeated keys. There "Be brief!" and "be brief." both become
      // "be brief", and for one user the row with the lowest id is kept.
      sql.exec(kMigrations[static_cast<size_t>(version)]);
      // user_version takes no bound parameter; the value is this program's own counter.
      sql.exec(("PRAGMA user_version=" + std::to_string(version + 1)).c_str());
    });
  }
  // Reached only when all entries are applied, so the answer equals the size of kMigrations,
  // whether this call ran some of them or none.
  return version;
}

}  // namespace tavrin::service

/*
 * Implements the storage layer over one SQLite connection: opening it, nesting writes, reusing
 * prepared statements, and binding and reading values. A Statement first asks the connection's
 * cache for a compiled statement and prepares its own when it gets none; on release it is given
 * back or finalized. The cache and the write depth have no lock of their own and rely on the one
 * held by Database::read and Database::write. Failing prepares, binds, steps and execs throw
 * StorageError.
 */
#include "storage/database.h"

#include <cstring>

namespace tavrin::service {
namespace {

[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  throw StorageError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

Database Database::open(const std::string& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  Database db;
  // Ownership is taken before rc is checked: SQLite usually hands back a handle even when opening
  // fails, and db closes it as the exception unwinds.
  db.db_.reset(raw);
  db.connection_.db_ = raw;
  db.connection_.cache_ = db.cache_.get();
  if (rc != SQLITE_OK) fail(raw, "open " + path);
  // A statement that meets another connection's lock retries for up to 5000 ms before it fails as
  // busy.
  sqlite3_busy_timeout(raw, 5000);
  sqlite3_extended_result_codes(raw, 1);
  return db;
}

void Connection::exec(const char* sql) const {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw StorageError(text);
  }
}

// The outermost write is a transaction that takes the write lock at once, so it never fails half-way on
// a busy database; inner writes are savepoints, so an inner failure the outer work catches undoes only
// the inner work.
Database::WriteScope::WriteScope(Database& db) : db_(db) {
  db_.connection_.exec(db_.write_depth_ == 0 ? "BEGIN IMMEDIATE" : "SAVEPOINT nested_write");
  // Counted only once the SQL has succeeded: if exec throws, the scope was never built and no
  // destructor runs to count down again.
  ++db_.write_depth_;
}

Database::WriteScope::~WriteScope() {
  if (done_) return;
  --db_.write_depth_;
  sqlite3* handle = db_.connection_.db_;
  if (db_.write_depth_ == 0) {
    sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
  } else {
    // ROLLBACK TO undoes the work but leaves the savepoint on SQLite's stack, so RELEASE must
    // follow to remove it.
    sqlite3_exec(handle, "ROLLBACK TO nested_write; RELEASE nested_write", nullptr, nullptr, nullptr);
  }
}

void Database::WriteScope::commit() {
  // Depth 1 means this scope is the outermost. If exec throws, the depth and done_ are unchanged,
  // so the destructor still counts down and rolls back.
  db_.connection_.exec(db_.write_depth_ == 1 ? "COMMIT" : "RELEASE nested_write");
  --db_.write_depth_;
  done_ = true;
}

namespace {

// Enough for every statement text of the service; texts beyond it are prepared for one use each.
constexpr size_t kCachedStatements = 512;

}  // namespace

StatementCache::~StatementCache() {
  for (auto& [sql, entry] : entries_) sqlite3_finalize(entry.stmt);
}

sqlite3_stmt* StatementCache::lend(sqlite3* db, std::string_view sql) {
  auto found = entries_.find(std::string(sql));
  if (found == entries_.end()) {
    if (entries_.size() >= kCachedStatements) return nullptr;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                           nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      fail(db, "prepare");
    }
    if (!raw) return nullptr;  // only white space or a comment: nothing worth keeping
    found = entries_.emplace(std::string(sql), Entry{raw, false}).first;
    // Pointers to unordered_map elements survive rehashing and entries are not erased one by one,
    // so this pointer stays valid for give_back.
    by_statement_[raw] = &found->second;
  }
  if (found->second.lent) return nullptr;
  found->second.lent = true;
  return found->second.stmt;
}

void StatementCache::give_back(sqlite3_stmt* stmt) {
  // The reset ends a query left part-way, which would otherwise keep its read transaction open.
  // Clearing the bindings stops old values from reaching a later use that binds fewer parameters.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (auto found = by_statement_.find(stmt); found != by_statement_.end()) found->second->lent = false;
}

Statement::Statement(const Connection& db, std::string_view sql) : db_(db.db_) {
  if (db.cache_) {
    if (sqlite3_stmt* cached = db.cache_->lend(db_, sql)) {
      stmt_ = std::unique_ptr<sqlite3_stmt, StatementRelease>(cached, StatementRelease{db.cache_});
      return;
    }
  }
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    fail(db_, "prepare");
  }
  stmt_ = std::unique_ptr<sqlite3_stmt, StatementRelease>(raw, StatementRelease{});
}

void Statement::bind_one(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may be gone before the
  // statement is stepped.
  if (sqlite3_bind_text(stmt_.get(), index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    fail(db_, "bind");
  }
}

void Statement::bind_one(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_.get(), index, value) != SQLITE_OK) fail(db_, "bind");
}

void Statement::bind_one(int index, double value) {
  if (sqlite3_bind_double(stmt_.get(), index, value) != SQLITE_OK) fail(db_, "bind");
}

void Statement::bind_one(int index, std::nullopt_t) {
  if (sqlite3_bind_null(stmt_.get(), index) != SQLITE_OK) fail(db_, "bind");
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, "step");
}

void Statement::run() {
  while (step()) {
  }
}

int Statement::index_of(std::string_view column) const {
  const int count = sqlite3_column_count(stmt_.get());
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt_.get(), i);
    if (name && column == name) return i;
  }
  throw StorageError("no column named " + std::string(column) + " in: " + sqlite3_sql(stmt_.get()));
}

std::string Statement::text(std::string_view column) const {
  const int index = index_of(column);
  const auto* value = sqlite3_column_text(stmt_.get(), index);
  // Asked after sqlite3_column_text, which may convert the value and so change its byte count.
  const int size = sqlite3_column_bytes(stmt_.get(), index);
  return value ? std::string(reinterpret_cast<const char*>(value), static_cast<size_t>(size)) : std::string();
}

std::optional<std::string> Statement::optional_text(std::string_view column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

int64_t Statement::integer(std::string_view column) const {
  // A NULL column reads as 0 here; callers that must tell the two apart ask is_null first.
  return sqlite3_column_int64(stmt_.get(), index_of(column));
}

double Statement::real(std::string_view column) const {
  return sqlite3_column_double(stmt_.get(), index_of(column));
}

bool Statement::is_null(std::string_view column) const {
  return sqlite3_column_type(stmt_.get(), index_of(column)) == SQLITE_NULL;
}

}  // namespace tavrin::service

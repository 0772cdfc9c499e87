// RAII wrappers over one SQLite connection. Every value reaches SQL through a bound parameter; SQL text is
// always a literal of this program.
//
// The connection is shared by every thread, so statements are only made inside Database::read (the lock)
// or Database::write (the lock and a transaction): both hand the work a Connection, and a Statement can
// only be made from one, so a store cannot touch the database without holding the lock.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace tavrin::service {

// A failure of the store itself (disk full, corrupt file, a column that does not exist). Domain failures
// are values, not StorageErrors.
class StorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Statement;

// Prepared statements kept for reuse: the service runs the same few statements thousands of times a
// second under load, and parsing them again each time costs more than running them. A statement is lent
// to one Statement at a time; a second use of the same text while the first is alive prepares a fresh one.
class StatementCache {
 public:
  StatementCache() = default;
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // A prepared statement for sql, reset and unbound, or nullptr when it is lent out (or the cache is full).
  sqlite3_stmt* lend(sqlite3* db, std::string_view sql);
  void give_back(sqlite3_stmt* stmt);

 private:
  struct Entry {
    sqlite3_stmt* stmt = nullptr;
    bool lent = false;
  };
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_map<sqlite3_stmt*, Entry*> by_statement_;
};

// The locked connection, only ever handed to the work of Database::read or Database::write.
class Connection {
 public:
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void exec(const char* sql) const;
  // Prepares sql with args bound to its parameters in order.
  template <class... Args>
  Statement query(std::string_view sql, const Args&... args) const;
  // Runs a statement that returns no rows and answers how many rows it changed.
  template <class... Args>
  int64_t run(std::string_view sql, const Args&... args) const;

 private:
  friend class Database;
  friend class Statement;
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  StatementCache* cache_ = nullptr;
};

class Database {
 public:
  // Opens (creating when missing) the database at path; ":memory:" keeps it in memory.
  static Database open(const std::string& path);

  // Runs work(const Connection&) under the lock, outside any transaction of its own.
  template <class Work>
  decltype(auto) read(Work&& work) const {
    std::lock_guard guard(*mutex_);
    return std::forward<Work>(work)(connection_);
  }

  // Runs work(const Connection&) under the lock in one transaction: committed when work returns, rolled
  // back when it throws. A write inside a write is a savepoint of the outer one.
  template <class Work>
  decltype(auto) write(Work&& work) {
    std::lock_guard guard(*mutex_);
    WriteScope scope(*this);
    if constexpr (std::is_void_v<std::invoke_result_t<Work, const Connection&>>) {
      std::forward<Work>(work)(connection_);
      scope.commit();
    } else {
      auto result = std::forward<Work>(work)(connection_);
      scope.commit();
      return result;
    }
  }

 private:
  class WriteScope {
   public:
    explicit WriteScope(Database& db);
    ~WriteScope();
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;
    void commit();

   private:
    Database& db_;
    bool done_ = false;
  };

  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  Database() = default;

  std::unique_ptr<sqlite3, Closer> db_;
  // After db_, so the statements are finalized before the connection closes.
  std::unique_ptr<StatementCache> cache_ = std::make_unique<StatementCache>();
  Connection connection_{nullptr};
  std::unique_ptr<std::recursive_mutex> mutex_ = std::make_unique<std::recursive_mutex>();
  int write_depth_ = 0;

 public:
  Database(Database&& other) noexcept
      : db_(std::move(other.db_)),
        cache_(std::move(other.cache_)),
        connection_(db_.get()),
        mutex_(std::move(other.mutex_)) {
    connection_.cache_ = cache_.get();
  }
  Database& operator=(Database&&) = delete;
};

// Gives a cached statement back for reuse, or finalizes one prepared for this use alone.
struct StatementRelease {
  StatementCache* cache = nullptr;
  void operator()(sqlite3_stmt* stmt) const {
    if (cache) {
      cache->give_back(stmt);
    } else {
      sqlite3_finalize(stmt);
    }
  }
};

class Statement {
 public:
  Statement(const Connection& db, std::string_view sql);

  // Binds args to the parameters in order, from the first.
  template <class... Args>
  Statement& bind(const Args&... args) {
    int index = 0;
    (bind_one(++index, args), ...);
    return *this;
  }

  // Steps once: true while a row is available.
  bool step();
  // Steps until done, for statements that return no rows.
  void run();

  // Columns of the current row, by name; a name the statement does not answer is a StorageError.
  std::string text(std::string_view column) const;
  std::optional<std::string> optional_text(std::string_view column) const;
  int64_t integer(std::string_view column) const;
  double real(std::string_view column) const;
  bool is_null(std::string_view column) const;

 private:
  int index_of(std::string_view column) const;
  void bind_one(int index, std::string_view value);
  void bind_one(int index, const std::string& value) { bind_one(index, std::string_view(value)); }
  void bind_one(int index, const char* value) { bind_one(index, std::string_view(value)); }
  void bind_one(int index, int64_t value);
  void bind_one(int index, int value) { bind_one(index, static_cast<int64_t>(value)); }
  void bind_one(int index, bool value) { bind_one(index, static_cast<int64_t>(value ? 1 : 0)); }
  void bind_one(int index, double value);
  void bind_one(int index, std::nullopt_t);
  template <class T>
  void bind_one(int index, const std::optional<T>& value) {
    if (value) {
      bind_one(index, *value);
    } else {
      bind_one(index, std::nullopt);
    }
  }

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, StatementRelease> stmt_;
};

template <class... Args>
Statement Connection::query(std::string_view sql, const Args&... args) const {
  Statement statement(*this, sql);
  statement.bind(args...);
  return statement;
}

template <class... Args>
int64_t Connection::run(std::string_view sql, const Args&... args) const {
  query(sql, args...).run();
  return sqlite3_changes64(db_);
}

}  // namespace tavrin::service

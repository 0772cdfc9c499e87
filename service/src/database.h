// RAII wrappers over one SQLite connection: Database, Statement, Transaction. Every value reaches SQL through
// a bound parameter; SQL text is always a literal of this program.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavrin::service {

// A failure of the store itself (disk full, corrupt file). Domain failures are values, not StorageErrors.
class StorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Database {
 public:
  // Opens (creating when missing) the database at path; ":memory:" keeps it in memory.
  static Database open(const std::string& path);

  sqlite3* handle() const { return db_.get(); }
  void exec(const char* sql);
  int64_t changes() const { return sqlite3_changes64(db_.get()); }

  // One connection is shared by every thread; callers hold this lock around a unit of work.
  std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(*mutex_); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> db_;
  std::unique_ptr<std::recursive_mutex> mutex_ = std::make_unique<std::recursive_mutex>();
};

class Statement {
 public:
  Statement(const Database& db, std::string_view sql);

  // Bind by 1-based index; returns *this so binds chain.
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind_null(int index);
  Statement& bind(int index, const std::optional<std::string>& value) {
    return value ? bind(index, std::string_view(*value)) : bind_null(index);
  }

  // Steps once: true while a row is available.
  bool step();
  // Steps until done, for statements that return no rows.
  void run();

  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  int64_t integer(int column) const;
  double real(int column) const;
  bool is_null(int column) const;

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// BEGIN IMMEDIATE on construction; rolls back in the destructor unless committed.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool done_ = false;
};

}  // namespace tavrin::service

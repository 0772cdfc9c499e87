// The store's connection wrapper: writes are all-or-nothing, nested writes undo only themselves, values
// round-trip through the variadic bind, columns are read by name, and the lock serialises threads.
#include "storage/database.h"
#include "storage/group_commit.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavrin::service {
namespace {

Database memory_store() {
  Database db = Database::open(":memory:");
  db.write(
      [](const Connection& sql) { sql.exec("CREATE TABLE items (name TEXT, count INTEGER, price REAL)"); });
  return db;
}

int64_t count_items(const Database& db) {
  return db.read([](const Connection& sql) {
    auto count = sql.query("SELECT COUNT(*) AS items FROM items");
    count.step();
    return count.integer("items");
  });
}

TEST(Database, AWriteThatThrowsLeavesNothingBehind) {
  Database db = memory_store();
  EXPECT_THROW(db.write([](const Connection& sql) {
    sql.run("INSERT INTO items (name) VALUES (?)", "kept only if the whole write succeeds");
    sql.run("INSERT INTO no_such_table VALUES (1)");
  }),
               StorageError);
  EXPECT_EQ(count_items(db), 0);
  db.write([](const Connection& sql) { sql.run("INSERT INTO items (name) VALUES (?)", "after"); });
  EXPECT_EQ(count_items(db), 1) << "the failed write released its transaction";
}

TEST(Database, ANestedWriteThatFailsUndoesOnlyItself) {
  Database db = memory_store();
  db.write([&](const Connection& sql) {
    sql.run("INSERT INTO items (name) VALUES ('outer')");
    try {
      db.write([](const Connection& inner) {
        inner.run("INSERT INTO items (name) VALUES ('inner')");
        throw StorageError("inner gave up");
      });
    } catch (const StorageError&) {
    }
    db.write([](const Connection& inner) { inner.run("INSERT INTO items (name) VALUES ('second inner')"); });
  });
  const auto names = db.read([](const Connection& sql) {
    std::vector<std::string> seen;
    auto select = sql.query("SELECT name FROM items ORDER BY rowid");
    while (select.step()) seen.push_back(select.text("name"));
    return seen;
  });
  EXPECT_EQ(names, (std::vector<std::string>{"outer", "second inner"}));
}

TEST(Database, ValuesRoundTripThroughTheVariadicBind) {
  Database db = memory_store();
  const std::optional<std::string> absent;
  const std::optional<int64_t> some_count = 7;
  db.write([&](const Connection& sql) {
    EXPECT_EQ(sql.run("INSERT INTO items (name, count, price) VALUES (?, ?, ?), (?, ?, ?), (?, ?, ?)",
                      std::string("owned"), int64_t{1} << 40, 2.5,  //
                      "literal", 3, true,                           //
                      absent, some_count, std::nullopt),
              3);
  });
  db.read([](const Connection& sql) {
    auto select = sql.query("SELECT name, count, price FROM items ORDER BY rowid");
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.text("name"), "owned");
    EXPECT_EQ(select.integer("count"), int64_t{1} << 40);
    EXPECT_DOUBLE_EQ(select.real("price"), 2.5);
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.optional_text("name"), "literal");
    EXPECT_EQ(select.integer("count"), 3);
    EXPECT_EQ(select.integer("price"), 1) << "true binds as 1";
    ASSERT_TRUE(select.step());
    EXPECT_TRUE(select.is_null("name"));
    EXPECT_EQ(select.optional_text("name"), std::nullopt);
    EXPECT_EQ(select.integer("count"), 7);
    EXPECT_TRUE(select.is_null("price"));
    EXPECT_FALSE(select.step());
  });
}

TEST(Database, AColumnNameTheQueryDoesNotAnswerIsAnError) {
  Database db = memory_store();
  db.write([](const Connection& sql) { sql.run("INSERT INTO items (name) VALUES ('x')"); });
  db.read([](const Connection& sql) {
    auto select = sql.query("SELECT name FROM items");
    ASSERT_TRUE(select.step());
    EXPECT_THROW(select.text("count"), StorageError);
    EXPECT_THROW(select.integer("nme"), StorageError);
  });
}

TEST(Database, ConcurrentWritesFromManyThreadsAllLand) {
  Database db = memory_store();
  db.write([](const Connection& sql) { sql.run("INSERT INTO items (name, count) VALUES ('counter', 0)"); });
  constexpr int kThreads = 4;
  constexpr int kWrites = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&db] {
      for (int i = 0; i < kWrites; ++i) {
        // Read, then write what was read plus one: lost updates show if two writes ever interleave.
        db.write([](const Connection& sql) {
          auto current = sql.query("SELECT count FROM items WHERE name = 'counter'");
          current.step();
          sql.run("UPDATE items SET count = ? WHERE name = 'counter'", current.integer("count") + 1);
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  db.read([](const Connection& sql) {
    auto counter = sql.query("SELECT count FROM items WHERE name = 'counter'");
    ASSERT_TRUE(counter.step());
    EXPECT_EQ(counter.integer("count"), kThreads * kWrites);
  });
}

TEST(GroupCommit, WritesOfManyThreadsAllLandAndAFailingOneIsUndoneAlone) {
  Database db = memory_store();
  constexpr int kThreads = 16;
  constexpr int kFailing = 7;
  std::vector<int64_t> answers(kThreads, -1);
  std::vector<bool> refused(kThreads, false);
  {
    GroupCommit commits(db);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 20; ++i) {
          try {
            answers[t] = commits.run([&](const Connection& sql) {
              sql.run("INSERT INTO items (name, count) VALUES (?, ?)", "w" + std::to_string(t), i);
              if (t == kFailing && i == 10) throw std::runtime_error("refused");
              return int64_t{t * 100 + i};
            });
          } catch (const std::runtime_error&) {
            refused[t] = true;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(answers[t], t * 100 + 19) << "each caller gets its own write's answer";
    EXPECT_EQ(refused[t], t == kFailing);
  }
  db.read([&](const Connection& sql) {
    auto rows = sql.query("SELECT COUNT(*) AS n FROM items");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.integer("n"), kThreads * 20 - 1) << "only the failing write is missing";
    auto failed = sql.query("SELECT COUNT(*) AS n FROM items WHERE name = 'w7' AND count = 10");
    ASSERT_TRUE(failed.step());
    EXPECT_EQ(failed.integer("n"), 0);
  });
}

TEST(GroupCommit, AWriteThatEndsItsBatchIsCommittedWithoutTheWritesQueuedAfterIt) {
  // The process may die right after such a write commits (a test asks for a crash at a frame), so what was
  // queued after it must not be in the same transaction.
  Database db = memory_store();
  std::promise<int64_t> seen_at_cut;
  std::vector<int64_t> answers;
  {
    GroupCommit commits(db, [](int64_t answer) { return answer == 2; });
    std::mutex hold;
    std::unique_lock held(hold);
    // The first write keeps the writer busy, so the next three queue up and meet in one batch.
    commits.post(
        [&](const Connection& sql) {
          std::lock_guard wait(hold);
          sql.run("INSERT INTO items (name, count) VALUES ('first', 1)");
          return int64_t{1};
        },
        {});
    for (int64_t i = 2; i <= 4; ++i) {
      commits.post(
          [i](const Connection& sql) {
            sql.run("INSERT INTO items (name, count) VALUES ('queued', ?)", i);
            return i;
          },
          [&, i](std::optional<int64_t> answer) {
            answers.push_back(answer.value_or(-1));
            if (i == 2) seen_at_cut.set_value(count_items(db));
          });
    }
    held.unlock();
  }
  EXPECT_EQ(seen_at_cut.get_future().get(), 2) << "only the writes up to the cut were committed";
  EXPECT_EQ(answers, (std::vector<int64_t>{2, 3, 4}));
  EXPECT_EQ(count_items(db), 4);
}

TEST(Database, AStatementInUseIsNotLentTwice) {
  // Reading rows while the same query runs again inside the loop: a shared prepared statement would be
  // reset under the outer loop.
  Database db = memory_store();
  db.write([](const Connection& sql) {
    for (int i = 0; i < 3; ++i) sql.run("INSERT INTO items (name, count) VALUES (?, ?)", "n", i);
  });
  db.read([](const Connection& sql) {
    constexpr const char* kSelect = "SELECT count FROM items WHERE count >= ? ORDER BY count";
    std::vector<int64_t> seen;
    auto outer = sql.query(kSelect, 0);
    while (outer.step()) {
      auto inner = sql.query(kSelect, outer.integer("count"));
      ASSERT_TRUE(inner.step());
      EXPECT_EQ(inner.integer("count"), outer.integer("count"));
      seen.push_back(outer.integer("count"));
    }
    EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2}));
    // Used again after both are gone: reset and unbound, not left on its last row.
    auto again = sql.query(kSelect, 1);
    ASSERT_TRUE(again.step());
    EXPECT_EQ(again.integer("count"), 1);
  });
}

}  // namespace
}  // namespace tavrin::service

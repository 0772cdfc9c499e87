/*
 * Stores metered calls in the usage_events table and reads them back for one user and a span of
 * time, as full rows or as one summed cost. Each method runs a single statement inside the
 * database's read or write wrapper. Both reads include the start of the span and leave out its
 * end, so back-to-back periods neither miss a call nor count it twice.
 */
#include "billing/usage_store.h"

#include "storage/secrets.h"

namespace tavrin::service {

void UsageStore::record(const std::string& user_id, MeteredCall call) {
  if (call.id.empty()) call.id = new_id("use_");
  // The call came in by value, so the defaults go into this copy. 0 means "not set": a call dated
  // exactly at the epoch gets the clock's time instead.
  if (call.occurred_ms == 0) call.occurred_ms = clock_();
  db_.write([&](const Connection& sql) {
    sql.run(
        "INSERT INTO usage_events (id, user_id, occurred_ms, model, provider, subsystem, workload, source, "
        "input_tokens, output_tokens, cache_read_tokens, cache_write_tokens, cost_usd, own_key) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        call.id, user_id, call.occurred_ms, call.model, call.provider, call.subsystem, call.workload,
        call.source, call.tokens.input, call.tokens.output, call.tokens.cache_read, call.tokens.cache_write,
        call.cost_usd, call.own_key);
  });
}

std::vector<MeteredCall> UsageStore::calls_between(const std::string& user_id, int64_t from_ms,
                                                   int64_t to_ms) {
  return db_.read([&](const Connection& sql) {
    // rowid settles the order of calls made in the same millisecond, so repeated reads list them
    // alike.
    auto rows = sql.query(
        "SELECT * FROM usage_events WHERE user_id = ? AND occurred_ms >= ? AND occurred_ms < ? "
        "ORDER BY occurred_ms, rowid",
        user_id, from_ms, to_ms);
    std::vector<MeteredCall> calls;
    while (rows.step()) {
      MeteredCall call;
      call.id = rows.text("id");
      call.occurred_ms = rows.integer("occurred_ms");
      call.model = rows.text("model");
      call.provider = rows.text("provider");
      call.subsystem = rows.text("subsystem");
      call.workload = rows.text("workload");
      call.source = rows.optional_text("source");
      call.tokens = {rows.integer("input_tokens"), rows.integer("output_tokens"),
                     rows.integer("cache_read_tokens"), rows.integer("cache_write_tokens")};
      call.cost_usd = rows.real("cost_usd");
      call.own_key = rows.integer("own_key") != 0;
      calls.push_back(std::move(call));
    }
    return calls;
  });
}

double UsageStore::plan_cost_between(const std::string& user_id, int64_t from_ms, int64_t to_ms) {
  return db_.read([&](const Connection& sql) {
    // SUM over no rows is NULL, which COALESCE turns into 0, so there is one row to step to even
    // for a user without calls.
    auto sum = sql.query(
        "SELECT COALESCE(SUM(cost_usd), 0) AS total FROM usage_events "
        "WHERE user_id = ? AND own_key = 0 AND occurred_ms >= ? AND occurred_ms < ?",
        user_id, from_ms, to_ms);
    sum.step();
    return sum.real("total");
  });
}

}  // namespace tavrin::service

// Metered model calls: one row per call with its tokens, cost and what caused it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chat/models.h"
#include "storage/clock.h"
#include "storage/database.h"

namespace tavrin::service {

struct MeteredCall {
  std::string id;           // set by the store when empty
  int64_t occurred_ms = 0;  // set by the store when 0
  std::string model;
  std::string provider;
  std::string subsystem;  // chat, consult, digest, ...
  std::string workload;   // interactive, history_uploads, ...
  std::optional<std::string> source;
  TokenCounts tokens;
  double cost_usd = 0;
  bool own_key = false;  // paid through the user's own provider key, not counted toward the plan
};

class UsageStore {
 public:
  UsageStore(Database& db, Clock clock) : db_(db), clock_(std::move(clock)) {}

  void record(const std::string& user_id, MeteredCall call);
  // Calls with from_ms <= occurred_ms < to_ms, oldest first.
  std::vector<MeteredCall> calls_between(const std::string& user_id, int64_t from_ms, int64_t to_ms);
  // The cost counted toward the plan (calls not paid by the user's own key) in that time.
  double plan_cost_between(const std::string& user_id, int64_t from_ms, int64_t to_ms);

 private:
  Database& db_;
  Clock clock_;
};

}  // namespace tavrin::service

// Per-user account settings (active model source, plan, spending cap), feedback, and the deletion of a
// user with everything of theirs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "storage/clock.h"
#include "storage/database.h"

namespace tavrin::service {

struct AccountSettings {
  std::string active_source = "local";
  std::string plan_id = "free";
  std::optional<int64_t> soft_cap_credits;
  bool has_billing_account = false;
};

class AccountStore {
 public:
  AccountStore(Database& db, Clock clock) : db_(db), clock_(std::move(clock)) {}

  AccountSettings settings(const std::string& user_id);
  void set_soft_cap(const std::string& user_id, std::optional<int64_t> credits);
  // A completed checkout: the plan changes and the user now has a billing account.
  void set_plan(const std::string& user_id, const std::string& plan_id);

  void add_feedback(const std::string& user_id, const std::string& kind, const std::string& message);

  // Removes the user; every table that holds something of theirs refers to the user and goes with it.
  bool delete_user(const std::string& user_id);

 private:
  Database& db_;
  Clock clock_;
};

// Settings rows are made on first change; this is the statement every writer runs before its update.
void ensure_account_row(const Connection& sql, const std::string& user_id);

}  // namespace tavrin::service

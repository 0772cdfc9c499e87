// Meters the assistant's model calls for the signed-in user and tells when a reply takes the user's use of
// the plan across 80 % or 100 % of its allowance.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "account/account_store.h"
#include "account/model_key_store.h"
#include "billing/usage_store.h"
#include "chat/assistant.h"

namespace tavrin::service {

// Puts the notice just before the reply's done event, unless the reply already carries one.
void add_quota_notice(ReplyPlan& plan, std::optional<nlohmann::json> notice);
// False for a reply whose provider never answered: it made no call to meter.
bool provider_answered(const ReplyPlan& plan);

class UsageMeter {
 public:
  UsageMeter(UsageStore& usage, AccountStore& settings, ModelKeyStore& keys, Clock clock)
      : usage_(usage), settings_(settings), keys_(keys), clock_(std::move(clock)) {}

  // The quota notice a reply carries when its cost crosses a threshold of this month's allowance.
  std::optional<nlohmann::json> quota_notice_for(const std::string& user_id, const ModelInfo& model,
                                                 const ReplyPlan& plan);
  // Records every model call of a reply: its tool steps as memory consults, its last call as the chat reply.
  void meter_reply(const std::string& user_id, const ModelInfo& model, const ReplyPlan& plan);

 private:
  // Calls of a provider whose key the user saved and chose run on that key, not on the plan.
  bool on_own_key(const std::string& user_id, const ModelInfo& model);
  UsageStore& usage_;
  AccountStore& settings_;
  ModelKeyStore& keys_;
  Clock clock_;
};

}  // namespace tavrin::service

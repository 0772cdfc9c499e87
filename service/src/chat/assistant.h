// The offline assistant: a deterministic plan of the reply to one message. Phrases in the message choose
// what the reply shows (see README.md); the plan is played event by event by the reply player
// (`reply_player.h`), for a saved run and an incognito turn alike.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "chat/models.h"

namespace tavrin::service {

struct ReplyStep {
  enum class Kind { kChatEvent, kStateChange };
  Kind kind = Kind::kChatEvent;
  nlohmann::json event;  // kChatEvent: a chat event with its own "type"
  std::string state;     // kStateChange: the new run state
  std::string reason;    // kStateChange: its reason code
};

struct ReplyRequest {
  std::string message;
  ModelInfo model;
  std::string thread_id;
  std::string id_seed;  // makes tool call ids unique per run
  // Unique per turn for every user (the run id, or an incognito turn's message id): the ids of the builds
  // the reply starts are drawn from it, 128 bits long, so no two turns ever start the same build id.
  std::string build_seed;
  int64_t user_turn = 0;
  int64_t assistant_turn = 1;
  std::vector<std::string>
      standing_rules;  // enforced on every run; the reply keeps to and names those that apply
};

struct ReplyPlan {
  std::vector<ReplyStep> steps;  // from "running" to the final state
  TokenCounts usage;
  double cost_usd = 0;
  int64_t calls = 0;
  std::vector<TokenCounts> call_usage;  // each model call's own tokens, in order, for metering
};

ReplyPlan plan_reply(const ReplyRequest& request);

// Splits text into stream tokens (a word with the white space after it); joined they give text back.
std::vector<std::string> split_tokens(const std::string& text);

}  // namespace tavrin::service

// One planned reply, played step by step the same way for a saved run and for an incognito turn: the same
// pace, the same quota notice, its model calls metered once, when the reply reaches its end (a reply
// stopped before its end, or a replayed turn, calls no model that is metered). Where the steps go is the
// caller's: a run queues them for commit, an incognito turn writes them into its answer.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "chat/assistant.h"
#include "chat/reply_builder.h"

namespace tavrin::service {

class UsageMeter;

// Where a played reply's steps go.
class ReplyOutlet {
 public:
  virtual ~ReplyOutlet() = default;
  // Before the tool step's end goes out, so work the step started exists by the time anyone reads the end.
  virtual void tool_ending(const nlohmann::json& tool_start, const nlohmann::json& tool_end) = 0;
  virtual void chat_event(const nlohmann::json& event) = 0;
  virtual void state_changed(const std::string& from, const ReplyStep& step) = 0;
  // The reply's last step: `reply` holds every chat event that went out.
  virtual void finished(const std::string& from, const ReplyStep& step, const ReplyBuilder& reply,
                        const ReplyPlan& plan) = 0;
};

// Who pays for the reply's model calls; a null meter meters nothing (a replayed turn).
struct ReplyMetering {
  UsageMeter* meter = nullptr;
  std::string user_id;
};

class ReplyPlayer {
 public:
  // Plans the reply and, when metered, adds the quota notice the user's use calls for.
  ReplyPlayer(const ReplyRequest& request, std::string state, ReplyMetering metering);

  bool at_end() const { return next_ >= plan_.steps.size(); }
  // How long to wait before the next step: one pace, longer while the reply waits for the user.
  std::chrono::milliseconds pause_before_next(std::chrono::milliseconds pace) const;
  // Takes the next step into the outlet; answers false when the reply has no more steps.
  bool step(ReplyOutlet& outlet);

  const std::string& state() const { return state_; }
  const ReplyBuilder& reply() const { return reply_; }
  const ReplyPlan& plan() const { return plan_; }

 private:
  ModelInfo model_;
  ReplyPlan plan_;
  std::string state_;
  ReplyMetering metering_;
  size_t next_ = 0;
  ReplyBuilder reply_;
  nlohmann::json tool_start_;  // the last tool step begun, to know what work its end starts
};

}  // namespace tavrin::service

/*
 * Checks which chat messages make the reply planner start a build. Each message is planned as a
 * reply, and the planned steps are searched for the start of a spawn_worker tool call.
 */
#include "chat/assistant.h"

#include <gtest/gtest.h>

namespace tavrin::service {
namespace {

bool startsWork(const std::string& message) {
  ReplyRequest request;
  request.message = message;
  request.model.available = true;
  request.id_seed = "seed";
  for (const ReplyStep& step : plan_reply(request).steps) {
    if (step.kind != ReplyStep::Kind::kChatEvent) continue;
    if (step.event.value("type", "") == "tool_use_start" && step.event.value("name", "") == "spawn_worker")
      return true;
  }
  return false;
}

TEST(Assistant, StartsABuildWhenAskedButNotWhenReportingOnOne) {
  struct Case {
    const char* message;
    bool starts;
  } cases[] = {
      {"Please build a landing page", true},
      {"BUILD the importer", true},
      {"The build you started just finished (Shipped). Summarize what happened and any follow-ups.", false},
      {"Update on a build you started (Stalled). Summarize what happened and any follow-ups.", false},
      {"What did you do yesterday?", false},
  };
  // The two reports also contain the word "build", so finding that word is not enough to start
  // one; the upper-case request shows that case does not matter.
  for (const Case& c : cases) EXPECT_EQ(startsWork(c.message), c.starts) << c.message;
}

}  // namespace
}  // namespace tavrin::service

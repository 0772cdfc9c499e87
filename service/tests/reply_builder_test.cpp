// The assistant row kept in history is folded from the streamed events the way the client folds them.
#include "chat/reply_builder.h"

#include <gtest/gtest.h>

namespace tavrin::service {
namespace {

using nlohmann::json;

// The helper subtracts 8 from an unsigned length, so it must be given at least 8.
TEST(ReplyBuilder, ToolInputPreviewCutsAtEightyCharacters) {
  // {"q":"…"} is eight characters around the value.
  const auto input_of_length = [](size_t length) { return json{{"q", std::string(length - 8, 'x')}}; };
  EXPECT_EQ(tool_input_preview(input_of_length(80)), input_of_length(80).dump());
  // One character over the limit cuts to 77 plus three dots, so the preview is 80 characters
  // again.
  EXPECT_EQ(tool_input_preview(input_of_length(81)), input_of_length(81).dump().substr(0, 77) + "...");

  // Multi-byte characters count as one and are never split.
  const std::string wide = tool_input_preview(json{{"q", std::string(100, 'a').replace(0, 0, "ééééé")}});
  EXPECT_EQ(wide.substr(wide.size() - 3), "...");
  // Drops the six characters of {"q":" in front and the three dots behind, then wraps the rest in
  // quotes. The parser throws on a broken UTF-8 sequence, which would fail the test.
  EXPECT_TRUE(json::parse("\"" + wide.substr(6, wide.size() - 9) + "\"").is_string()) << "valid UTF-8";
}

// The two deltas before the tool join into one block, and the one after it opens a second, giving
// text, tool, text.
TEST(ReplyBuilder, TextAfterAToolStartsTheNextTextBlock) {
  ReplyBuilder reply;
  const json events[] = {
      {{"type", "session"}, {"threadId", "t"}, {"model", "opus"}},
      {{"type", "token"}, {"delta", "Let me "}},
      {{"type", "token"}, {"delta", "check."}},
      {{"type", "step_usage"},
       {"step", 1},
       {"usage", {{"input", 10}, {"output", 2}, {"costUsd", 0.5}}},
       {"cumulative", {{"input", 10}, {"output", 2}}}},
      {{"type", "tool_use_start"}, {"callId", "c1"}, {"name", "memory_search"}, {"input", {{"q", "x"}}}},
      {{"type", "tool_use_end"},
       {"callId", "c1"},
       {"resultPreview", "ok"},
       {"resultBytes", 2},
       {"durationMs", 5}},
      {{"type", "token"}, {"delta", "Done."}},
      {{"type", "done"},
       {"threadId", "t"},
       {"model", "opus"},
       {"usage", {{"input", 1200}, {"output", 1234}}},
       {"turn", {{"user", 0}, {"assistant", 1}}}},
  };
  for (const auto& event : events) reply.apply(event, 1000);
  const auto row = reply.row("m2", "m1", "2026-01-01T00:00:00.000Z", "run_1", "opus");
  ASSERT_EQ(row["blocks"].size(), 3u);
  EXPECT_EQ(row["blocks"][0], (json{{"kind", "text"}, {"id", "text-1"}, {"content", "Let me check."}}));
  const auto& tool = row["blocks"][1]["phase"];
  EXPECT_EQ(tool["label"], R"(memory_search({"q":"x"}))");
  EXPECT_EQ(tool["active"], false);
  // The 10 comes from the step_usage event that precedes the tool, not from the 1200 of the final
  // done event.
  EXPECT_EQ(tool["data"]["tokenUsage"]["inputTokens"], 10);
  // No event carries a cache count, so a missing one has to show as zero.
  EXPECT_EQ(tool["data"]["tokenUsage"]["cacheReadTokens"], 0);
  EXPECT_EQ(tool["data"]["tool"]["resultPreview"], "ok");
  EXPECT_EQ(row["blocks"][2]["id"], "text-2");
  // Uses the output count of the done event, 1234, not the 2 of the single step.
  EXPECT_EQ(row["generatingPhase"]["label"], "Generated 1,234 tokens");
  EXPECT_FALSE(row.contains("error"));
}

}  // namespace
}  // namespace tavrin::service

/*
 * Folds the events of a run into one assistant message. apply takes them one at a time in the
 * order they happened, since later events build on earlier ones: the session's model labels later
 * usage, and a tool's end looks for the block its start made. row only reads what has gathered so
 * far, so it also works for a run that stopped early.
 */
#include "chat/reply_builder.h"

#include "chat/run_frames.h"

namespace tavrin::service {
namespace {

// Renames the usage fields for the client. A count that is missing or not a number becomes 0, so
// all six fields are present in the result.
nlohmann::json token_usage(const nlohmann::json& usage, const std::string& model) {
  auto number = [&](const char* key) -> nlohmann::json {
    const auto it = usage.find(key);
    return it != usage.end() && it->is_number() ? *it : nlohmann::json(0);
  };
  return {{"model", model},
          {"inputTokens", number("input")},
          {"outputTokens", number("output")},
          {"cacheReadTokens", number("cacheRead")},
          {"cacheWriteTokens", number("cacheWrite")},
          {"costUsd", number("costUsd")}};
}

}  // namespace

std::string group_digits(int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  // Commas go in from the right, so the positions still to come do not shift: 1234567 becomes
  // 1234,567 at i = 4 and 1,234,567 at i = 1. Three digits or fewer get none.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
  return value < 0 ? "-" + digits : digits;
}

// Text of up to 80 characters is kept whole; longer text keeps its first 77 and three dots, again
// 80 in all.
std::string tool_input_preview(const nlohmann::json& input) {
  const std::string text = stored_json(input);
  // Count characters, not bytes, and never cut inside one.
  size_t chars = 0;
  size_t cut = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // With 77 characters counted, i is the first byte of the 78th, so cutting there splits
    // nothing.
    if (chars == 77) cut = i;
    ++chars;
  }
  return chars > 80 ? text.substr(0, cut) + "..." : text;
}

// An event of a type not handled here changes nothing.
void ReplyBuilder::apply(const nlohmann::json& event, int64_t at_ms) {
  const std::string type = event.value("type", "");
  if (type == "session") {
    model_ = event.value("model", "");
  } else if (type == "step_usage") {
    // The usage waits for the next tool start; another step_usage before that replaces it.
    pending_usage_ = token_usage(event.value("usage", nlohmann::json::object()), model_);
  } else if (type == "tool_use_start") {
    const std::string name = event.value("name", "");
    const nlohmann::json input = event.contains("input") ? event["input"] : nlohmann::json(nullptr);
    nlohmann::json data = {{"tool", {{"name", name}, {"input", input}}}};
    // The exchange empties the pending usage, so when one step starts several tools only the first
    // carries it and it is not shown twice.
    if (pending_usage_) data["tokenUsage"] = *std::exchange(pending_usage_, std::nullopt);
    blocks_.push_back({{"kind", "tool"},
                       {"id", event.value("callId", "")},
                       {"phase",
                        {{"kind", "tool"},
                         {"callId", event.value("callId", "")},
                         {"label", name + "(" + tool_input_preview(input) + ")"},
                         {"active", true},
                         {"startedAt", at_ms},
                         {"data", data}}}});
  } else if (type == "tool_use_end") {
    for (auto& block : blocks_) {
      // The kind is tested first because text blocks have no phase. An end whose callId matches no
      // block is ignored.
      if (block["kind"] != "tool" || block["id"] != event.value("callId", "")) continue;
      auto& phase = block["phase"];
      phase["active"] = false;
      phase["completedAt"] = at_ms;
      auto& tool = phase["data"]["tool"];
      tool["resultPreview"] = event.value("resultPreview", "");
      tool["resultBytes"] = event.value("resultBytes", 0);
      tool["durationMs"] = event.value("durationMs", 0);
    }
  } else if (type == "token") {
    const std::string delta = event.value("delta", "");
    // Deltas extend the last block only while it is text. After a tool block a new one begins, so
    // text, tool, text stay in that order as text-1, the tool and text-2.
    if (!blocks_.empty() && blocks_.back()["kind"] == "text") {
      blocks_.back()["content"] = blocks_.back()["content"].get<std::string>() + delta;
    } else {
      blocks_.push_back(
          {{"kind", "text"}, {"id", "text-" + std::to_string(++text_blocks_)}, {"content", delta}});
    }
  } else if (type == "quota_notice") {
    quota_notice_ =
        nlohmann::json{{"level", event.value("level", "info")}, {"message", event.value("message", "")}};
  } else if (type == "done") {
    const auto usage = event.value("usage", nlohmann::json::object());
    usage_ = usage;
    const int64_t output = usage.value("output", int64_t{0});
    // Start and completion share the time of this event, so the phase is recorded as already
    // finished. An output of 2048 is labelled "Generated 2,048 tokens".
    generating_phase_ =
        nlohmann::json{{"kind", "generating"},
                       {"callId", "generating"},
                       {"label", "Generated " + group_digits(output) + " tokens"},
                       {"active", false},
                       {"startedAt", at_ms},
                       {"completedAt", at_ms},
                       {"data", {{"tokenUsage", token_usage(usage, event.value("model", model_))}}}};
  } else if (type == "error") {
    // The blocks gathered before the error are kept, and row returns them along with it.
    error_ = event.value("message", "");
  }
}

// The optional keys are left out, not set to null, when their event never came.
// IncognitoStore::finish relies on the role and replyToId set here to notice a turn that already
// has its reply.
nlohmann::json ReplyBuilder::row(const std::string& id, const std::string& reply_to_id,
                                 const std::string& created_at, const std::string& run_id,
                                 const std::string& model) const {
  nlohmann::json row = {
      {"id", id},        {"role", "assistant"}, {"replyToId", reply_to_id}, {"createdAt", created_at},
      {"runId", run_id}, {"model", model},      {"blocks", blocks_}};
  if (generating_phase_) row["generatingPhase"] = *generating_phase_;
  if (usage_) row["usage"] = *usage_;
  if (quota_notice_) row["quotaNotice"] = *quota_notice_;
  if (error_) row["error"] = *error_;
  return row;
}

}  // namespace tavrin::service

// Folds a run's chat events into the assistant row its conversation history keeps, block by block in the
// order they streamed, so a reopened conversation shows exactly what the client saw live.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tavrin::service {

class ReplyBuilder {
 public:
  void apply(const nlohmann::json& event, int64_t at_ms);

  // The history row: {id, role, replyToId, createdAt, runId, model, blocks, generatingPhase?, usage?,
  // quotaNotice?, error?}.
  nlohmann::json row(const std::string& id, const std::string& reply_to_id, const std::string& created_at,
                     const std::string& run_id, const std::string& model) const;

  void set_error(std::string message) { error_ = std::move(message); }
  bool has_error() const { return error_.has_value(); }

 private:
  nlohmann::json blocks_ = nlohmann::json::array();
  int text_blocks_ = 0;
  std::optional<nlohmann::json> pending_usage_;
  std::optional<nlohmann::json> generating_phase_;
  std::optional<nlohmann::json> usage_;
  std::optional<nlohmann::json> quota_notice_;
  std::optional<std::string> error_;
  std::string model_;
};

// "1234567" → "1,234,567".
std::string group_digits(int64_t value);

// The JSON text of a tool input, cut to 77 characters and "..." past 80.
std::string tool_input_preview(const nlohmann::json& input);

}  // namespace tavrin::service

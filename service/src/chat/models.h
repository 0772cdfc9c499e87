// The model catalogue and its per-model prices.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::service {

struct ModelInfo {
  std::string_view id;
  std::string_view display_name;
  std::string_view provider;
  bool available;
  double input_per_mtok;   // dollars per million input tokens
  double output_per_mtok;  // dollars per million output tokens
};

inline constexpr std::string_view kDefaultModelId = "sonnet";

std::span<const ModelInfo> model_catalogue();
std::optional<ModelInfo> find_model(std::string_view id);

// GET /models answer.
nlohmann::json models_answer();

struct TokenCounts {
  int64_t input = 0;
  int64_t output = 0;
  int64_t cache_read = 0;
  int64_t cache_write = 0;
};

// Cache reads cost a tenth of input, cache writes a quarter more than input.
double cost_usd(const ModelInfo& model, const TokenCounts& counts);

}  // namespace tavrin::service

/*
 * Holds the models and their prices in one constant table, which the lookup and the JSON listing
 * both read, so a new row shows up in each. Pricing works only from the ModelInfo it is handed.
 */
#include "chat/models.h"

#include <array>
#include <cmath>

namespace tavrin::service {
namespace {

// Rows are listed to clients in this order. kDefaultModelId must match an id here; nothing checks
// that at compile time.
constexpr std::array kModels = {
    ModelInfo{"sonnet", "Sonnet 4.5", "anthropic", true, 3.0, 15.0},
    ModelInfo{"opus", "Opus 4.1", "anthropic", true, 15.0, 75.0},
    ModelInfo{"haiku", "Haiku 4.5", "anthropic", true, 1.0, 5.0},
    ModelInfo{"gpt-4.1", "GPT-4.1", "openai", false, 2.0, 8.0},
};

}  // namespace

std::span<const ModelInfo> model_catalogue() {
  return kModels;
}

// The match is exact and case-sensitive, and a model marked unavailable is still found.
std::optional<ModelInfo> find_model(std::string_view id) {
  for (const auto& model : kModels) {
    if (model.id == id) return model;
  }
  return std::nullopt;
}

nlohmann::json models_answer() {
  auto models = nlohmann::json::array();
  for (const auto& model : kModels) {
    models.push_back({{"id", model.id},
                      {"displayName", model.display_name},
                      {"provider", model.provider},
                      {"available", model.available},
                      {"inputPricePerMTok", model.input_per_mtok},
                      {"outputPricePerMTok", model.output_per_mtok}});
  }
  return {{"models", models}, {"defaultModelId", kDefaultModelId}};
}

// The four counts are added up separately, so cached tokens must not be included in input too. For
// sonnet, 1000 input, 200 output and 10000 cache-read tokens give (3000 + 3000 + 3000) / 1e6 =
// 0.009 dollars.
double cost_usd(const ModelInfo& model, const TokenCounts& counts) {
  const double dollars = (static_cast<double>(counts.input) * model.input_per_mtok +
                          static_cast<double>(counts.output) * model.output_per_mtok +
                          static_cast<double>(counts.cache_read) * model.input_per_mtok * 0.1 +
                          static_cast<double>(counts.cache_write) * model.input_per_mtok * 1.25) /
                         1e6;
  // Whole micro-dollars keep sums stable across JSON round trips.
  return std::round(dollars * 1e6) / 1e6;
}

}  // namespace tavrin::service

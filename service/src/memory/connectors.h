// The outside services a user can connect for the assistant to use: the catalog, and the rough shape
// check of a pasted key that catches a key of the wrong service or a truncated paste before it is stored.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::service {

inline constexpr std::string_view kOAuth2 = "oauth2";
inline constexpr std::string_view kApiKey = "api_key";

struct ConnectorSpec {
  std::string_view id;
  std::string_view name;
  std::string_view auth_type;  // kOAuth2 or kApiKey
  std::string_view api_key_help;
  // A key-connected service's keys start with one of these (empty entries unused).
  std::array<std::string_view, 2> key_prefixes;
  // What the consent page says the service will be allowed to read.
  std::string_view access;
};

std::span<const ConnectorSpec> connector_catalog();
const ConnectorSpec* find_connector(std::string_view id);

// {catalog: [{id, name, authType, apiKeyHelp?}]} in catalog order.
nlohmann::json catalog_json();

// Why the key cannot be this connector's, in words for the user; nothing when it looks right.
std::optional<std::string> key_problem(const ConnectorSpec& connector, std::string_view key);

}  // namespace tavrin::service

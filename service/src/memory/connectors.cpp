/*
 * Holds the fixed table of connectors and answers from it: the whole list, one entry by id, or the
 * JSON form. What connector_catalog and find_connector hand out points into this static table, so
 * it stays valid for the life of the program. key_problem judges a pasted key by its text alone,
 * using the prefixes of the entry it is given, and contacts no service.
 */
#include "memory/connectors.h"

#include <algorithm>
#include <cctype>

namespace tavrin::service {
namespace {

// This minimum counts the characters after the prefix, while the maximum below counts the whole
// key.
constexpr size_t kMinKeyBody = 20;
constexpr size_t kMaxKeyLength = 256;

// An entry connected by key needs its first prefix filled in, since key_problem quotes that one to
// the user. With both prefixes empty, every pasted key is refused.
constexpr ConnectorSpec kCatalog[] = {
    {"linear",
     "Linear",
     kApiKey,
     "Linear → Settings → Security & access → Personal API keys",
     {"lin_api_", ""},
     "your issues, projects and cycles"},
    {"attio", "Attio", kOAuth2, "", {"", ""}, "your CRM records, lists and notes"},
    {"github", "GitHub", kOAuth2, "", {"", ""}, "your repositories, issues and pull requests"},
    {"notion",
     "Notion",
     kApiKey,
     "Notion → Settings → Connections → Develop or manage integrations → Internal integration secret",
     {"ntn_", "secret_"},
     "the pages and databases shared with the integration"},
    {"slack", "Slack", kOAuth2, "", {"", ""}, "the channels you choose and their messages"},
};

// isalnum is undefined for negative values, which a plain char can hold for non-ASCII bytes, hence
// the cast.
bool key_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

}  // namespace

std::span<const ConnectorSpec> connector_catalog() {
  return kCatalog;
}

const ConnectorSpec* find_connector(std::string_view id) {
  const auto found = std::find_if(std::begin(kCatalog), std::end(kCatalog),
                                  [id](const ConnectorSpec& spec) { return spec.id == id; });
  return found == std::end(kCatalog) ? nullptr : &*found;
}

nlohmann::json catalog_json() {
  auto catalog = nlohmann::json::array();
  for (const auto& spec : kCatalog) {
    nlohmann::json entry = {{"id", spec.id}, {"name", spec.name}, {"authType", spec.auth_type}};
    // The member is left out, not sent empty, for connectors without help text.
    if (!spec.api_key_help.empty()) entry["apiKeyHelp"] = spec.api_key_help;
    catalog.push_back(std::move(entry));
  }
  return {{"catalog", catalog}};
}

std::optional<std::string> key_problem(const ConnectorSpec& connector, std::string_view key) {
  const std::string name(connector.name);
  if (key.empty()) return "Paste your " + name + " API key.";
  std::string_view prefix;
  for (const auto candidate : connector.key_prefixes) {
    // Every text starts with the empty string, so without the empty check an unused second entry
    // would overwrite the prefix already matched.
    if (!candidate.empty() && key.starts_with(candidate)) prefix = candidate;
  }
  if (prefix.empty()) {
    return "That doesn't look like a " + name + " API key: it should start with " +
           std::string(connector.key_prefixes[0]) + ".";
  }
  const auto rest = key.substr(prefix.size());
  // With the 8 characters of "lin_api_", a key must be 28 to 256 characters long. The character
  // check covers only the rest, and a trailing line break from a paste fails it.
  if (key.size() > kMaxKeyLength || rest.size() < kMinKeyBody ||
      !std::all_of(rest.begin(), rest.end(), key_character)) {
    return "That doesn't look like a whole " + name +
           " API key: paste all of it, without spaces or line breaks.";
  }
  return std::nullopt;
}

}  // namespace tavrin::service

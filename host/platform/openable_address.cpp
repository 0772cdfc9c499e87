/*
 * Picks out the addresses that may be opened, by their scheme alone, and copies an environment
 * without one WebKit variable.
 */
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/default_handler.h"

namespace tavrin::host {

bool isOpenableAddress(std::string_view address) {
  std::size_t colon = address.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(address.substr(0, colon));
  // Schemes ignore case, so "HTTPS:" passes like "https:".
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

std::vector<std::string> handlerEnvironment(const char* const* environment) {
  std::vector<std::string> kept;
  for (const char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    // The "=" in the prefix ties the match to the whole variable name; a longer name starting the
    // same way is kept.
    if (!std::string_view(*entry).starts_with("WEBKIT_DISABLE_COMPOSITING_MODE=")) kept.emplace_back(*entry);
  }
  return kept;
}

}  // namespace tavrin::host

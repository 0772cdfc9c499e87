#include "credential.h"

namespace tavrin::agent {

std::optional<std::string> tokenFromCredentialText(std::string_view text) {
  constexpr std::string_view kPrefix = "TAVRIN_TOKEN=";
  std::optional<std::string> token;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (line.starts_with(kPrefix)) token = std::string(line.substr(kPrefix.size()));
  }
  if (token && token->empty()) return std::nullopt;
  return token;
}

}  // namespace tavrin::agent

// Semantic versions as the update check compares them: the running version against the one the
// release offers.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::host {

struct SemanticVersion {
  unsigned long long major = 0;
  unsigned long long minor = 0;
  unsigned long long patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
  // Build metadata is dropped: it takes no part in ordering.
};

// MAJOR.MINOR.PATCH with an optional -PRERELEASE and +BUILD; a leading "v" is tolerated because
// release tooling often writes tags that way. Anything else (leading zeros, empty identifiers,
// missing parts) is not a version.
std::optional<SemanticVersion> parseSemanticVersion(std::string_view text);

// Semantic version precedence: a pre-release sorts before its release; numeric identifiers compare
// as numbers and below alphanumeric ones.
std::strong_ordering compareVersions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace tavrin::host

/*
 * Parses semantic versions and puts them in order of precedence. The parser cuts the text from its
 * right end, first the build part and then the pre-release, until three numbers remain. The
 * comparison relies on what the parser has refused, above all leading zeros in numeric
 * identifiers, so a SemanticVersion filled in by other means must keep the same rules.
 */
#include "core/update_version.h"

#include <algorithm>
#include <charconv>

namespace tavrin::host {
namespace {

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isIdentifierChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// "0" is accepted but "01" is not. A number too large for unsigned long long makes from_chars
// report an error, so the version is refused rather than wrapped.
std::optional<unsigned long long> numericPart(std::string_view s) {
  if (!isDigits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  unsigned long long value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and an empty text gives one empty part. That
// is how stray dots reach the checks that refuse them.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(separator);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool validIdentifiers(const std::vector<std::string_view>& identifiers) {
  return std::all_of(identifiers.begin(), identifiers.end(), [](std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), isIdentifierChar);
  });
}

}  // namespace

// For "v1.2.3-rc.1+b5" the "v" goes first, then "b5" is cut off as build, "rc.1" as pre-release,
// and "1.2.3" is left.
std::optional<SemanticVersion> parseSemanticVersion(std::string_view text) {
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::string_view build;
  // The plus must be handled before the dash, because build identifiers may contain dashes:
  // "1.0.0+a-b" has no pre-release. The build part is validated and then dropped, so it never
  // affects the order.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
    if (!validIdentifiers(split(build, '.'))) return std::nullopt;
  }
  std::string_view pre;
  bool hasPre = false;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    // Remembers the dash itself, so that "1.0.0-" is refused for its empty identifier instead of
    // passing as a release.
    hasPre = true;
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  SemanticVersion version;
  auto major = numericPart(core[0]), minor = numericPart(core[1]), patch = numericPart(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  if (hasPre) {
    const auto identifiers = split(pre, '.');
    if (!validIdentifiers(identifiers)) return std::nullopt;
    for (auto id : identifiers) {
      // Besides following the rule, this makes the comparison of digit strings by length valid.
      if (isDigits(id) && id.size() > 1 && id.front() == '0') return std::nullopt;
      version.prerelease.emplace_back(id);
    }
  }
  return version;
}

std::strong_ordering compareVersions(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release outranks any of its pre-releases.
  if (a.prerelease.empty() != b.prerelease.empty()) {
    return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // Identifiers are compared pairwise up to the shorter list; the first difference decides.
  const std::size_t common = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < common; ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    const bool xNumeric = isDigits(x), yNumeric = isDigits(y);
    // Numeric identifiers stay text, so their size has no limit. For "rc.9" and "rc.10" the
    // lengths 1 and 2 already put 9 below 10, where plain text order would not.
    if (xNumeric && yNumeric) {
      // Equal-length digit strings without leading zeros order as their numbers do.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (xNumeric != yNumeric) {
      // A numeric identifier ranks below one with letters or dashes, so "1.0.0-1" comes before
      // "1.0.0-alpha".
      return xNumeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // With all shared identifiers equal, the longer list is the newer: "rc" comes before "rc.1". Two
  // releases have empty lists and compare equal.
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace tavrin::host

/*
 * Turns the text of a release document into a decision: an offer, no offer, or a failure with its
 * reason. decideUpdate drives it: the body is parsed into an UpdateManifest, its version is
 * compared with the running one, and only a newer version leads to the search for a download that
 * fits the target. Parsing fills either the platforms map or the single top-level entry, never
 * both, and the choice of a download relies on that. The check of the manifest's address stands
 * apart from this path and takes no part in it. No state is kept between calls.
 */
#include "core/update_manifest.h"

#include <nlohmann/json.hpp>

#include "core/http_allowlist.h"

namespace tavrin::host {
namespace {

using nlohmann::json;

using ManifestResult = Result<UpdateManifest>;

// Checks the length before it touches a character, so callers may pass a position past the end of
// the text. On false, `out` keeps its old value.
bool twoDigits(std::string_view s, std::size_t at, int& out) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
  out = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

// Century years are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool isLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, since it indexes the table unchecked; rfc3339Problem tests the month
// before it calls this.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Both members must be present and be strings; other members are ignored. The kind stays empty
// here, because only chooseUpdateEntry knows which key suffix matched.
std::optional<UpdateEntry> entryOf(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto url = value.find("url");
  auto signature = value.find("signature");
  if (url == value.end() || !url->is_string() || signature == value.end() || !signature->is_string())
    return std::nullopt;
  return UpdateEntry{url->get<std::string>(), signature->get<std::string>(), {}};
}

}  // namespace

std::optional<std::string> rfc3339Problem(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  int century = 0, yy = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Each separator is read only after its own size test, and the || chain stops at the first
  // failure, so a text cut short anywhere gets the message instead of a read past its end.
  if (!twoDigits(s, 0, century) || !twoDigits(s, 2, yy) || s.size() < 5 || s[4] != '-' ||
      !twoDigits(s, 5, month) || s.size() < 8 || s[7] != '-' || !twoDigits(s, 8, day))
    return "expected a date as YYYY-MM-DD";
  const int year = century * 100 + yy;
  if (month < 1 || month > 12) return "month out of range";
  if (day < 1 || day > daysInMonth(year, month)) return "day out of range";
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't')) return "expected a time after the date";
  if (!twoDigits(s, 11, hour) || s.size() < 14 || s[13] != ':' || !twoDigits(s, 14, minute) ||
      s.size() < 17 || s[16] != ':' || !twoDigits(s, 17, second))
    return "expected a time as HH:MM:SS";
  // A second of 60 is accepted because RFC 3339 allows leap seconds; it is not checked against the
  // dates on which one really occurred.
  if (hour > 23 || minute > 59 || second > 60) return "time out of range";
  // The fixed part from the year to the seconds is 19 characters long, so this is where a fraction
  // or the offset begins.
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    const std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return "expected digits after the decimal point";
  }
  if (at >= s.size()) return "expected a time zone offset";
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    int offsetHours = 0, offsetMinutes = 0;
    // With the sign at `at`, the hours sit at at + 1, the colon at at + 3 and the minutes at at +
    // 4. The second twoDigits call covers the end of the text.
    if (!twoDigits(s, at + 1, offsetHours) || at + 3 >= s.size() || s[at + 3] != ':' ||
        !twoDigits(s, at + 4, offsetMinutes))
      return "expected a time zone offset as +HH:MM";
    if (offsetHours > 23 || offsetMinutes > 59) return "time zone offset out of range";
    // Steps over the sign, two digits, the colon and two digits, so that "+02:00" ends exactly at
    // the end of the text and anything left over is reported below.
    at += 6;
  } else {
    return "expected a time zone offset";
  }
  if (at != s.size()) return "unexpected characters after the time zone offset";
  return std::nullopt;
}

ManifestResult parseUpdateManifest(std::string_view body) {
  // The false argument turns exceptions off: malformed JSON comes back as a discarded value, which
  // the next line turns into an ordinary failure.
  const json document = json::parse(body, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return ManifestResult::failure(kInvalidReleaseJson);

  UpdateManifest manifest;
  auto version = document.find("version");
  // "name" stands in only when "version" is absent. A "version" of the wrong type is a failure,
  // even beside a usable "name".
  if (version == document.end()) version = document.find("name");
  if (version == document.end() || !version->is_string()) return ManifestResult::failure(kInvalidReleaseJson);
  manifest.version = version->get<std::string>();
  auto parsed = parseSemanticVersion(manifest.version);
  if (!parsed) return ManifestResult::failure(kInvalidReleaseJson);
  manifest.parsedVersion = std::move(*parsed);

  if (auto notes = document.find("notes"); notes != document.end() && !notes->is_null()) {
    if (!notes->is_string()) return ManifestResult::failure(kInvalidReleaseJson);
    manifest.notes = notes->get<std::string>();
  }
  // A null date counts as absent, as null notes do, but a date that is present must be valid or
  // the whole document fails.
  if (auto date = document.find("pub_date"); date != document.end() && !date->is_null()) {
    if (!date->is_string()) return ManifestResult::failure("invalid value for `pub_date`: expected a text");
    if (auto problem = rfc3339Problem(date->get<std::string>()))
      return ManifestResult::failure("invalid value for `pub_date`: " + *problem);
    manifest.pubDate = date->get<std::string>();
  }

  if (auto platforms = document.find("platforms"); platforms != document.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return ManifestResult::failure(kInvalidReleaseJson);
    // One malformed entry fails the whole document, even when it belongs to a platform other than
    // the running one.
    for (const auto& [target, value] : platforms->items()) {
      auto entry = entryOf(value);
      if (!entry) return ManifestResult::failure(kInvalidReleaseJson);
      manifest.platforms.emplace(target, std::move(*entry));
    }
    // Returns even when the object was empty, so a top-level url beside "platforms" is never read.
    // With `{}` as platforms, parsing succeeds and chooseUpdateEntry then finds no download.
    return success(std::move(manifest));
  }
  auto url = document.find("url");
  if (url == document.end() || url->is_null()) return ManifestResult::failure(kMissingUrl);
  auto signature = document.find("signature");
  if (signature == document.end() || signature->is_null()) return ManifestResult::failure(kMissingSignature);
  // Absent or null members were answered above with their own messages; what remains here is a
  // value of the wrong type.
  if (!url->is_string() || !signature->is_string()) return ManifestResult::failure(kInvalidReleaseJson);
  manifest.entry = UpdateEntry{url->get<std::string>(), signature->get<std::string>(), {}};
  return success(std::move(manifest));
}

UpdateTarget currentUpdateTarget() {
#if defined(_WIN32)
  return {"windows-x86_64", {"nsis", "msi"}};
#else
  // The Linux build installs a self-contained archive of the application's folder.
  return {"linux-x86_64", {"archive"}};
#endif
}

Result<UpdateEntry> chooseUpdateEntry(const UpdateManifest& manifest, const UpdateTarget& target) {
  // Set only when the document had no platforms object, so it cannot hide a platform's own entry.
  // It is taken for any target.
  if (manifest.entry) return success(*manifest.entry);
  for (const auto& kind : target.installerKinds) {
    // The order of installerKinds is the order of preference: on Windows "windows-x86_64-nsis" is
    // tried before "windows-x86_64-msi", and the bare "windows-x86_64" only after both.
    if (auto found = manifest.platforms.find(target.platform + "-" + kind);
        found != manifest.platforms.end()) {
      // Works on a copy because the manifest is const and its stored entries carry no kind.
      UpdateEntry entry = found->second;
      entry.kind = kind;
      return success(std::move(entry));
    }
  }
  if (auto found = manifest.platforms.find(target.platform); found != manifest.platforms.end())
    return success(found->second);
  return Result<UpdateEntry>::failure("The release JSON offers no download for " + target.platform);
}

Result<std::optional<UpdateOffer>> decideUpdate(std::string_view body, std::string_view running,
                                                const UpdateTarget& target) {
  using Decision = Result<std::optional<UpdateOffer>>;
  auto manifest = parseUpdateManifest(body);
  if (!manifest) return Decision::failure(manifest.error());
  auto current = parseSemanticVersion(running);
  // A running version that is not a version cannot be compared; offering anything would be a guess.
  if (!current)
    return Decision::failure("The running version is not a semantic version: " + std::string(running));
  // An equal or older version is a success without an offer. This comes before the choice of a
  // download, so a document that lacks this platform is an error only when its version is newer.
  if (compareVersions(manifest.value().parsedVersion, *current) != std::strong_ordering::greater)
    return success(std::optional<UpdateOffer>());
  auto entry = chooseUpdateEntry(manifest.value(), target);
  if (!entry) return Decision::failure(entry.error());
  const auto& m = manifest.value();
  // The offer carries the version as the document wrote it, so a leading "v" is kept.
  return success(std::optional<UpdateOffer>(
      UpdateOffer{m.version, std::string(running), m.notes, m.pubDate, entry.value()}));
}

// An address for which parseAllowedOrigin gives no origin is refused. The loopback hosts are
// compared as whole strings, so "localhost.example" does not pass as "localhost", and IPv6
// loopback must keep its brackets.
bool isPermittedManifestAddress(std::string_view address, bool allowLoopbackHttp) {
  auto origin = parseAllowedOrigin(address);
  if (!origin) return false;
  if (origin->scheme == "https") return true;
  return allowLoopbackHttp && origin->scheme == "http" &&
         (origin->host == "127.0.0.1" || origin->host == "localhost" || origin->host == "[::1]");
}

}  // namespace tavrin::host

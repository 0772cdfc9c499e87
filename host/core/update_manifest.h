// The release document the download server publishes: which version is newest, and where each
// platform's signed download lies.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/update_version.h"
#include "platform/result.h"

namespace tavrin::host {

inline constexpr const char* kInvalidReleaseJson = "Could not fetch a valid release JSON from the remote";
inline constexpr const char* kMissingUrl = "the `url` field was not set on the updater response";
inline constexpr const char* kMissingSignature = "the `signature` field was not set on the updater response";
inline constexpr const char* kInsecureManifestAddress =
    "The configured updater endpoint must use a secure protocol like `https`.";

struct UpdateEntry {
  std::string url;
  std::string signature;  // Base64 of the minisign signature file's text
  // The installer kind its platform key named ("nsis" of "windows-x86_64-nsis"), else empty.
  std::string kind{};
};

struct UpdateManifest {
  std::string version;  // as written
  SemanticVersion parsedVersion;
  std::optional<std::string> notes;
  std::optional<std::string> pubDate;
  std::map<std::string, UpdateEntry, std::less<>> platforms;  // empty when the document has none
  std::optional<UpdateEntry> entry;                           // the top-level url and signature
};

// Reads the document; failures carry the texts above, or "invalid value for `pub_date`: ...".
Result<UpdateManifest> parseUpdateManifest(std::string_view body);

// Null when the text is a valid RFC 3339 date and time, else why it is not.
std::optional<std::string> rfc3339Problem(std::string_view text);

// What this build installs: the platform target ("linux-x86_64") and the installer kinds it can
// take, most wanted first (the key "linux-x86_64-<kind>" beats the plain one).
struct UpdateTarget {
  std::string platform;
  std::vector<std::string> installerKinds;
};

UpdateTarget currentUpdateTarget();

// The manifest's download for the target: a suffixed entry in kind order, else the plain one, else
// the top-level url and signature when the document has no platforms.
Result<UpdateEntry> chooseUpdateEntry(const UpdateManifest& manifest, const UpdateTarget& target);

struct UpdateOffer {
  std::string version;
  std::string currentVersion;
  std::optional<std::string> notes;
  std::optional<std::string> pubDate;
  UpdateEntry entry;
};

// The whole decision on a fetched document: none when it offers nothing newer than `running`.
Result<std::optional<UpdateOffer>> decideUpdate(std::string_view body, std::string_view running,
                                                const UpdateTarget& target);

// Only https addresses, except plain http on a loopback address when `allowLoopbackHttp` (a test
// build's own manifest server).
bool isPermittedManifestAddress(std::string_view address, bool allowLoopbackHttp);

}  // namespace tavrin::host

// What must hold before an update's download starts: the build can update at all, the running copy
// sits in a folder the application owns (so replacing that folder harms nobody's files), and the
// signed words of the release tooling name the very version and platform the document offers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tavrin::host {

inline constexpr const char* kUpdatesNotSetUp = "Updates are not set up in this build.";
inline constexpr const char* kNotAnInstalledCopy =
    "This copy of Tavrin can\u2019t update itself: it isn\u2019t in a folder of its own made by the "
    "Tavrin installer, so nothing was changed. Install Tavrin from its download page to get updates.";

// The file the packer writes at the top of the application folder: the names of the entries the
// application owns there, one a line. Only these are ever replaced or removed by an update.
inline constexpr const char* kOwnedFilesMarker = ".tavrin-files";

// The names the marker lists; a name that is empty, ".", "..", or holds a path separator makes the
// whole list invalid (nullopt), since the update would otherwise reach outside the folder.
std::optional<std::vector<std::string>> parseOwnedFiles(std::string_view text);

// The entries `folder` owns, when it holds a valid marker that lists `executableName`; else the
// not-an-installed-copy failure.
Result<std::vector<std::string>> ownedFilesOf(const std::filesystem::path& folder,
                                              const std::string& executableName);

// The trusted comment the packer signs: "tavrin VERSION PLATFORM".
std::string releaseComment(std::string_view version, std::string_view platform);

// The signed comment must name the offered version and this platform, and that version must be
// newer than the running one; otherwise the offer is refused before any download.
Status checkSignedRelease(std::string_view trustedComment, std::string_view offeredVersion,
                          std::string_view runningVersion, std::string_view platform);

}  // namespace tavrin::host

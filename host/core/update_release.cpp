/*
 * Answers two questions ahead of an update: which entries of the application folder may be
 * replaced, and whether a signed comment matches the offered release. The first reads the marker
 * file in the folder and gives the same failure for every defect, so a caller gets either a
 * complete list or none. The second splits the comment into words and compares them with the
 * offer, the platform and the running version. It takes the comment as already verified, since no
 * signature is checked here.
 */
#include "core/update_release.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>

#include "core/update_version.h"

namespace tavrin::host {
namespace {

// A list of a few file names; anything far larger is not a marker the packer wrote.
constexpr std::uintmax_t kMaxMarkerBytes = 64 * 1024;

// The explicit length of 4 keeps the NUL and the colon in the search set; built from the bare
// literal, the view would end at the NUL. The colon matters on Windows, where it marks a drive or
// a stream.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0:", 4)) == std::string_view::npos;
}

// The words are views into `text` and live only as long as it does. Two spaces in a row give an
// empty word, so "tavrin  1.2.0 linux-x86_64" has four words and fails the count of three in
// checkSignedRelease.
std::vector<std::string_view> wordsOf(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const auto end = text.find(' ');
    words.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return words;
}

}  // namespace

// Blank lines are skipped and "\r\n" endings accepted. The marker may not list itself, and a
// single bad name discards the list. Empty text gives an empty list, which ownedFilesOf then
// refuses because the program is not in it.
std::optional<std::vector<std::string>> parseOwnedFiles(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) {
      if (!isPlainName(line) || line == kOwnedFilesMarker) return std::nullopt;
      names.emplace_back(line);
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return names;
}

Result<std::vector<std::string>> ownedFilesOf(const std::filesystem::path& folder,
                                              const std::string& executableName) {
  using R = Result<std::vector<std::string>>;
  std::error_code error;
  const auto marker = folder / kOwnedFilesMarker;
  // The marker itself, not a link to some other list.
  const auto status = std::filesystem::symlink_status(marker, error);
  if (error || !std::filesystem::is_regular_file(status)) return R::failure(kNotAnInstalledCopy);
  // The size is tested before the read, so an oversized file is never loaded into memory.
  const auto size = std::filesystem::file_size(marker, error);
  if (error || size > kMaxMarkerBytes) return R::failure(kNotAnInstalledCopy);
  std::ifstream in(marker, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened leaves the stream failed without reaching its end, and is
  // caught here rather than taken for an empty list.
  if (!in.good() && !in.eof()) return R::failure(kNotAnInstalledCopy);
  auto names = parseOwnedFiles(text);
  if (!names) return R::failure(kNotAnInstalledCopy);
  bool listsProgram = false;
  // The name must match exactly, including case. A marker that does not list the running program
  // does not describe this copy.
  for (const auto& name : *names) listsProgram = listsProgram || name == executableName;
  if (!listsProgram) return R::failure(kNotAnInstalledCopy);
  return success(std::move(*names));
}

std::string releaseComment(std::string_view version, std::string_view platform) {
  return "tavrin " + std::string(version) + " " + std::string(platform);
}

Status checkSignedRelease(std::string_view trustedComment, std::string_view offeredVersion,
                          std::string_view runningVersion, std::string_view platform) {
  const auto words = wordsOf(trustedComment);
  // Stays empty unless there are exactly three words and the first is "tavrin". The tests below
  // rely on that: words[1] and words[2] are read only once signedVersion is known to hold a value.
  const auto signedVersion = words.size() == 3 && words[0] == "tavrin" ? parseSemanticVersion(words[1])
                                                                       : std::optional<SemanticVersion>();
  const auto offered = parseSemanticVersion(offeredVersion);
  // Versions are compared as parsed, so a signed "1.2.0" matches an offered "v1.2.0", while the
  // platform must match letter for letter.
  if (!signedVersion || !offered || words[2] != platform ||
      compareVersions(*signedVersion, *offered) != std::strong_ordering::equal)
    return Status::failure("The update was refused: the release offers version " +
                           std::string(offeredVersion) + " for " + std::string(platform) +
                           ", but its signature is for \u201c" + std::string(trustedComment.substr(0, 200)) +
                           "\u201d.");
  const auto running = parseSemanticVersion(runningVersion);
  // Compares the signed version, so a genuine signature on an older release cannot bring the
  // application back to it. A running version that does not parse is refused as well.
  if (!running || compareVersions(*signedVersion, *running) != std::strong_ordering::greater)
    return Status::failure("The update was refused: version " + std::string(words[1]) +
                           " is not newer than the running version " + std::string(runningVersion) + ".");
  return succeeded();
}

}  // namespace tavrin::host

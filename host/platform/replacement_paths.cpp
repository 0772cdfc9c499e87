/*
 * Works out where a replacement lands: prepareReplacement follows the links to the real file,
 * derives the temporary prefix from its name, then clears leftovers with that prefix from its
 * folder.
 */
#include "platform/replacement_paths.h"

#include <system_error>

#include "platform/symbolic_link.h"

namespace tavrin::host {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinkHops = 40;  // the limit Linux sets for one path

Result<fs::path> followLinks(fs::path path, const std::string& tooManyLinks) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    auto next = readSymbolicLink(path);
    if (!next) return Result<fs::path>::failure(next.error());
    if (!next.value()) return path;
    // A relative target counts from the link's own folder: /a/b pointing to "c" leads to /a/c.
    path = next.value()->is_absolute() ? *next.value() : path.parent_path() / *next.value();
  }
  // Links that point in a circle end here too.
  return Result<fs::path>::failure(tooManyLinks);
}

void removeStaleTemporaries(const fs::path& folder, const fs::path::string_type& prefix) {
  std::error_code error;
  // A folder that cannot be listed just ends the loop; the cleanup never fails the replacement.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path::string_type name = it->path().filename().native();
    // For config.json the prefix is ".config.json.tmp-", 17 characters, so only names of 23 that
    // start with it match.
    if (name.size() != prefix.size() + kTemporarySuffixLength || !name.starts_with(prefix)) continue;
    std::error_code ignored;
    if (it->symlink_status(ignored).type() == fs::file_type::directory) continue;
    fs::remove(it->path(), ignored);
  }
}

}  // namespace

Result<ReplacementPlace> prepareReplacement(const fs::path& path, const std::string& tooManyLinks) {
  auto target = followLinks(path, tooManyLinks);
  if (!target) return Result<ReplacementPlace>::failure(target.error());
  ReplacementPlace place{target.value(), target.value().parent_path(), fs::path(".").native()};
  place.temporaryPrefix += place.file.filename().native();
  place.temporaryPrefix += fs::path(".tmp-").native();
  removeStaleTemporaries(place.folder, place.temporaryPrefix);
  return place;
}

}  // namespace tavrin::host

#include "platform/replacement_paths.h"

#include <system_error>

#include "platform/os_error.h"

namespace tavrin::host {

namespace fs = std::filesystem;

namespace {
constexpr int kMaxLinkHops = 40;  // the limit Linux sets for one path
}  // namespace

Result<fs::path> followLinks(fs::path path, const std::string& tooManyLinks) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
    fs::path next = fs::read_symlink(path, error);
    if (error) return Result<fs::path>::failure(osErrorText(error));
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return Result<fs::path>::failure(tooManyLinks);
}

fs::path::string_type temporaryPrefix(const fs::path& file) {
  fs::path::string_type prefix = fs::path(".").native();
  prefix += file.filename().native();
  prefix += fs::path(".tmp-").native();
  return prefix;
}

void removeStaleTemporaries(const fs::path& folder, const fs::path::string_type& prefix) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path::string_type name = it->path().filename().native();
    if (name.size() != prefix.size() + kTemporarySuffixLength || !name.starts_with(prefix)) continue;
    std::error_code ignored;
    if (it->symlink_status(ignored).type() == fs::file_type::directory) continue;
    fs::remove(it->path(), ignored);
  }
}

}  // namespace tavrin::host

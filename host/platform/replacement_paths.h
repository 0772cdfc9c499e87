// Where a whole-file replacement writes, worked out the same way on every system: the file at the end
// of a chain of symbolic links, and the temporary files beside it that an interrupted write leaves.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace tavrin::host {

// How many letters follow the prefix in a temporary's name.
inline constexpr std::size_t kTemporarySuffixLength = 6;

struct ReplacementPlace {
  std::filesystem::path file;    // where the new content goes: a symbolic link's target, not the link
  std::filesystem::path folder;  // the file's folder, where its temporary is made
  std::filesystem::path::string_type temporaryPrefix;  // a temporary's name, but for its suffix
};

// Where a replacement of `path` writes. Renaming over a symbolic link would replace the link with a
// file, so a chain of links is followed to its end (which may not exist yet); a chain longer than the
// system follows fails with `tooManyLinks`, in that system's words. Temporaries a crash left beside
// the file before it could rename them are removed here; only names this writer makes are touched,
// never a folder.
Result<ReplacementPlace> prepareReplacement(const std::filesystem::path& path,
                                            const std::string& tooManyLinks);

}  // namespace tavrin::host

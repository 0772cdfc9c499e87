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

// The file a chain of symbolic links ends at (which may not exist yet); the path itself when it is
// no link. A chain longer than the system follows fails with `tooManyLinks`, in that system's words.
Result<std::filesystem::path> followLinks(std::filesystem::path path, const std::string& tooManyLinks);

// The start of the names of the temporary files a replacement of `file` writes beside it.
std::filesystem::path::string_type temporaryPrefix(const std::filesystem::path& file);

// A crash between creating a temporary file and renaming it leaves the temporary behind; the next
// write of the same file clears them away. Only names this writer makes are touched, never a folder.
void removeStaleTemporaries(const std::filesystem::path& folder,
                            const std::filesystem::path::string_type& prefix);

}  // namespace tavrin::host

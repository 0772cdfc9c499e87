// Whole-file reads and writes for the small files the host keeps under the profile folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrin::host {

// The file's bytes, or nullopt when it does not exist; other failures carry the system's text.
Result<std::optional<std::string>> readFileIfPresent(const std::filesystem::path& path);

// The file's bytes; a missing file is a failure like any other.
Result<std::string> readWholeFile(const std::filesystem::path& path);

// Replaces the file's content as one step: the text goes to a temporary file in the same folder,
// reaches the disk, and is then renamed over the old file, so a crash leaves either the old or the
// new content, never a truncated file. The file ends up readable and writable by its owner only,
// since it holds sign-in secrets. A symbolic link is followed: its target gets the new content and
// the link stays. Temporary files an earlier crash left beside the file are removed. On Windows,
// where another program's open handle refuses the rename for longer than a moment, the content is
// written into the file in place instead (that handle shares writing, or the write fails).
Status writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and its missing parents.
Status createFolders(const std::filesystem::path& folder);

// Deletes the file; a file that is already gone counts as success. On Windows, where another
// program's open handle refuses the deletion, the file is emptied instead, which reads as no content.
Status removeFileIfPresent(const std::filesystem::path& path);

}  // namespace tavrin::host

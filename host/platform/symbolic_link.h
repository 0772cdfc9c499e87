// Reading a symbolic link one hop at a time, with each system's own calls.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/result.h"

namespace tavrin::host {

// Where the link at `path` points, as it is written in the link (possibly relative to the link's
// folder); nullopt when `path` is not a symbolic link, including when nothing is there.
Result<std::optional<std::filesystem::path>> readSymbolicLink(const std::filesystem::path& path);

}  // namespace tavrin::host

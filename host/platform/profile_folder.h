// The current user's profile folder: the folder every host file lives under.
#pragma once

#include <filesystem>
#include <functional>

#include "platform/result.h"

namespace tavrin::host {

inline constexpr const char* kNoHomeDirectory = "Could not find home directory";

// Commands take their folders through this so tests can point them at a temporary folder.
using FolderLookup = std::function<Result<std::filesystem::path>()>;

// $HOME when set and not empty, else the account database's entry for the current user.
// Fails with kNoHomeDirectory.
Result<std::filesystem::path> profileFolder();

}  // namespace tavrin::host

// Installing a verified update on Linux: the update is an archive of the whole application folder
// (host, interface, watch agent). It is unpacked beside the running folder and the two folders are
// swapped in one step, so the application is always either the old version or the new one, never a
// mix; anything that fails before the swap leaves the running version untouched.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/update_file.h"

namespace tavrin::host {

// Unpacks the gzip-compressed tar archive read from `archive` (from its start; the caller verified
// these very bytes) and swaps it in for `appFolder`. The archive must hold `executableName` at its
// top level. The previous folder is removed afterwards.
Status installArchiveUpdate(const UpdateFile& archive, const std::filesystem::path& appFolder,
                            const std::string& executableName);

// Starts the program again with the given arguments, not waiting for it; the caller then ends.
Status startAgain(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

}  // namespace tavrin::host

// Installing a verified update on Linux: the update is an archive of the whole application folder
// (host, interface, watch agent, and the list of what the application owns there). It is unpacked
// beside the running folder and the two folders are swapped in one step, so the application is
// always either the old version or the new one, never a mix; anything that fails before the swap
// leaves the running version untouched. Only a folder whose list names the program is replaced, and
// of the previous folder only what its list names is removed: anything else found there is moved
// into the new folder, or, when it cannot be, left where it is.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/update_file.h"

namespace tavrin::host {

// Unpacks the gzip-compressed tar archive read from `archive` (from its start; the caller verified
// these very bytes) and swaps it in for `appFolder`. Both the running folder and the archive must
// hold the owned-files list naming `executableName`, and the archive the program itself.
Status installArchiveUpdate(const UpdateFile& archive, const std::filesystem::path& appFolder,
                            const std::string& executableName);

// Starts the program again with the given arguments, not waiting for it; the caller then ends.
Status startAgain(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

}  // namespace tavrin::host

// The update facility's settings for the running host, the same on every system: the build's
// release document and key, the running version and this platform's target.
#pragma once

#include <filesystem>
#include <string>

#include "core/update_facility.h"

namespace tavrin::host {

// The build's update settings for a host running `version` from `executable`. Test builds also read
// TAVRIN_TEST_UPDATE_MANIFEST_URL and TAVRIN_TEST_UPDATE_PUBLIC_KEY from the environment.
UpdateConfig configuredUpdates(const std::string& version, const std::filesystem::path& executable);

}  // namespace tavrin::host

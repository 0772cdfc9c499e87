/*
 * Returns the version constant that comes from the build settings.
 */
#include "app/version/running_version.h"

#include "build_settings.h"

namespace tavrin::host {

const char* runningVersion() {
  return settings::kVersion;
}

}  // namespace tavrin::host

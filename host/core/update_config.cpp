/*
 * Assembles the updater's settings from build constants, the running executable's path and the
 * user's folders. Test builds may override the manifest address and public key through the
 * environment.
 */
#include "core/update_config.h"

#include <cstdlib>

#include "build_settings.h"
#include "platform/profile_folder.h"

namespace tavrin::host {
namespace {

std::string setting(const char* configured, const char* testVariable) {
  if constexpr (settings::kTestUpdates) {
    // An empty variable counts as unset. Without kTestUpdates the environment is not consulted.
    if (const char* value = std::getenv(testVariable); value && *value) return value;
  }
  return configured;
}

}  // namespace

UpdateConfig configuredUpdates(const std::string& version, const std::filesystem::path& executable) {
  UpdateConfig config;
  config.manifestUrl = setting(settings::kUpdateManifestUrl, "TAVRIN_TEST_UPDATE_MANIFEST_URL");
  config.publicKey = setting(settings::kUpdatePublicKey, "TAVRIN_TEST_UPDATE_PUBLIC_KEY");
  config.allowLoopbackHttp = settings::kTestUpdates;
  config.runningVersion = version;
  config.target = currentUpdateTarget();
  config.appFolder = executable.parent_path();
  config.executableName = executable.filename().string();
  config.manifestLimits = manifestLimits(config.allowLoopbackHttp);
  config.downloadLimits = downloadLimits(config.allowLoopbackHttp);
  // Without a profile folder the path stays empty, which the Windows fallback below tests, so this
  // must be set first.
  if (auto profile = profileFolder()) config.attemptFile = profile.value() / ".tavrin" / "update-attempt";
  std::error_code error;
  // The error_code form reports a missing folder instead of throwing.
  config.downloadFolder = std::filesystem::temp_directory_path(error);
#ifdef _WIN32
  // The installer runs from here: never a shared folder, so the profile's own when Windows names none.
  if (error && !config.attemptFile.empty()) config.downloadFolder = config.attemptFile.parent_path();
#else
  if (error) config.downloadFolder = "/tmp";
#endif
  return config;
}

}  // namespace tavrin::host

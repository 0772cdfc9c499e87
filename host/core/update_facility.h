// The host's update facility: checks the release document, then downloads, verifies and installs
// the update the check found. The page names a found update only by its id, so what gets installed
// is always a download the release document offered for this build, verified with the build's key.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/command_pool.h"
#include "core/update_download.h"
#include "core/update_manifest.h"
#include "platform/result.h"

namespace tavrin::host {

struct UpdateConfig {
  std::string manifestUrl;
  std::string publicKey;  // Base64 of the minisign public key file
  bool allowLoopbackHttp = false;
  std::string runningVersion;
  UpdateTarget target;
  std::filesystem::path appFolder;  // the folder an update replaces
  std::string executableName;       // the program inside it
  TransferLimits manifestLimits;
  TransferLimits downloadLimits;
  std::filesystem::path downloadFolder;  // where the unnamed download file is made
  // Where an install notes the version it brought, for the relaunched process to compare with its
  // own; kept by the host because the page's storage may not reach the disk before the relaunch.
  std::filesystem::path attemptFile;
};

struct FoundUpdate {
  std::string id;
  UpdateOffer offer;
};

struct UpdateProgress {
  enum class Kind { Started, Progress, Finished } kind;
  std::optional<std::uint64_t> contentLength;  // Started
  std::size_t chunkLength = 0;                 // Progress
};

using CheckDone = std::function<void(Result<std::optional<FoundUpdate>>)>;
using ProgressSink = std::function<void(const UpdateProgress&)>;
using InstallDone = std::function<void(Status)>;

// The lead of every failure to fetch the download (the check's own is kInvalidReleaseJson), so the
// page can tell "could not reach" from a refusal.
inline constexpr const char* kDownloadFailed = "The update could not be downloaded: ";

// The check alone, for callers that have the document's address and the running version.
Result<std::optional<UpdateOffer>> checkForUpdate(const UpdateConfig& config);
Result<std::optional<UpdateOffer>> checkForUpdate(const UpdateConfig& config,
                                                  const std::atomic<bool>& cancelled);

// Download, verify, install: everything after the check, on the calling thread. Whatever can be
// refused without the download (the build's key, the folder, the signature's key and its signed
// version) is refused before the first byte is fetched.
Status downloadVerifyInstall(const UpdateConfig& config, const UpdateOffer& offer,
                             const ProgressSink& progress, const std::atomic<bool>& cancelled);

class UpdateFacility {
 public:
  explicit UpdateFacility(UpdateConfig config);
  // Ends a running check or download early and waits for the facility's work to finish.
  ~UpdateFacility();
  UpdateFacility(const UpdateFacility&) = delete;
  UpdateFacility& operator=(const UpdateFacility&) = delete;

  // Both run on the facility's own threads; their callbacks run there and must not block.
  void check(CheckDone done);
  void downloadAndInstall(const std::string& id, ProgressSink progress, InstallDone done);

  // The version the last install brought, once: the record is removed as it is read.
  std::optional<std::string> takeInstalledVersion();

  const UpdateConfig& config() const { return config_; }

 private:
  UpdateConfig config_;
  std::mutex mutex_;
  std::map<std::string, UpdateOffer, std::less<>> found_;  // guarded by mutex_
  std::uint64_t nextId_ = 0;                               // guarded by mutex_
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> installing_{false};  // one install at a time: two would race for the same folder
  CommandPool pool_{2};                  // last: joined before anything it uses goes away
};

}  // namespace tavrin::host

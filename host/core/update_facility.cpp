#include "core/update_facility.h"

#include "core/update_release.h"
#include "core/update_signature.h"
#include "platform/files.h"
#include "platform/update_file.h"
#ifdef _WIN32
#include "core/installer_command.h"
#include "platform/installer_start.h"
#else
#include "platform/update_install.h"
#endif

namespace tavrin::host {
namespace {

// The older signature form needs the whole file in memory; beyond this it is refused.
constexpr std::size_t kMaxWholeFileVerify = std::size_t{256} << 20;

}  // namespace

Result<std::optional<UpdateOffer>> checkForUpdate(const UpdateConfig& config) {
  const std::atomic<bool> never{false};
  return checkForUpdate(config, never);
}

Result<std::optional<UpdateOffer>> checkForUpdate(const UpdateConfig& config,
                                                  const std::atomic<bool>& cancelled) {
  using R = Result<std::optional<UpdateOffer>>;
  // Without an address or a key to check downloads with, this build cannot update at all.
  if (config.manifestUrl.empty() || config.publicKey.empty()) return R::failure(kUpdatesNotSetUp);
  if (!isPermittedManifestAddress(config.manifestUrl, config.allowLoopbackHttp))
    return R::failure(kInsecureManifestAddress);
  auto body = fetchText(config.manifestUrl, config.manifestLimits, cancelled);
  if (!body) return R::failure(kInvalidReleaseJson);
  return decideUpdate(body.value(), config.runningVersion, config.target);
}

Status downloadVerifyInstall(const UpdateConfig& config, const UpdateOffer& offer,
                             const ProgressSink& progress, const std::atomic<bool>& cancelled) {
  // A build without a usable key installs nothing: there is nothing to check the download against.
  if (config.publicKey.empty()) return Status::failure(kUpdatesNotSetUp);
  auto key = parseMinisignPublicKey(config.publicKey);
  if (!key) return Status::failure(key.error());
#ifdef _WIN32
  // Windows hands the folder to the release's own installer; a kind it cannot run unattended is
  // refused before anything is fetched.
  const std::string kind = installerKindOf(offer.entry.kind, offer.entry.url);
  if (auto runnable = installerCommand(kind, {}, systemFolder()); !runnable)
    return Status::failure(runnable.error());
#else
  // Only a copy in a folder of its own may replace that folder.
  if (auto owned = ownedFilesOf(config.appFolder, config.executableName); !owned)
    return Status::failure(owned.error());
#endif
  // The signature's key and its signed version and platform, before any byte of the download.
  auto comment = signedTrustedComment(key.value(), offer.entry.signature);
  if (!comment) return Status::failure(comment.error());
  if (auto bound =
          checkSignedRelease(comment.value(), offer.version, config.runningVersion, config.target.platform);
      !bound)
    return bound;

  auto file = UpdateFile::createUnnamed(config.downloadFolder);
  if (!file) return Status::failure(file.error());
  DownloadEvents events{[&](std::optional<std::uint64_t> length) {
                          progress({UpdateProgress::Kind::Started, length, 0});
                        },
                        [&](std::size_t chunk) {
                          progress({UpdateProgress::Kind::Progress, std::nullopt, chunk});
                        }};
  auto downloaded = downloadToFile(offer.entry.url, file.value(), config.downloadLimits, events, cancelled);
  if (!downloaded) return Status::failure(kDownloadFailed + downloaded.error());
  progress({UpdateProgress::Kind::Finished, std::nullopt, 0});
#ifdef _WIN32
  // Held open for reading only from here on, so the bytes checked are the bytes the installer runs.
  if (auto sealed = file.value().seal(installerExtension(kind)); !sealed) return sealed;
#endif
  auto verified = verifyMinisignFile(key.value(), offer.entry.signature, file.value(), kMaxWholeFileVerify);
  if (!verified) return verified;
#ifdef _WIN32
  // Started, not waited for: the caller exits so the installer can replace the program.
  auto command = installerCommand(kind, file.value().path(), systemFolder());
  if (!command) return Status::failure(command.error());
  return startInstaller(command.value());
#else
  return installArchiveUpdate(file.value(), config.appFolder, config.executableName);
#endif
}

UpdateFacility::UpdateFacility(UpdateConfig config) : config_(std::move(config)) {}

UpdateFacility::~UpdateFacility() {
  cancelled_ = true;
}

std::optional<std::string> UpdateFacility::takeInstalledVersion() {
  if (config_.attemptFile.empty()) return std::nullopt;
  auto text = readFileIfPresent(config_.attemptFile);
  if (!text || !text.value()) return std::nullopt;
  static_cast<void>(removeFileIfPresent(config_.attemptFile));
  // The release document's version, as the install wrote it; anything else is not that record.
  if (!parseSemanticVersion(*text.value())) return std::nullopt;
  return *text.value();
}

void UpdateFacility::check(CheckDone done) {
  pool_.submit([this, done = std::move(done)] {
    auto checked = checkForUpdate(config_, cancelled_);
    if (!checked) return done(Result<std::optional<FoundUpdate>>::failure(checked.error()));
    if (!checked.value()) return done(success(std::optional<FoundUpdate>()));
    std::string id;
    {
      std::lock_guard lock(mutex_);
      id = "update-" + std::to_string(++nextId_);
      found_[id] = *checked.value();
    }
    done(success(std::optional<FoundUpdate>(FoundUpdate{id, std::move(*checked.value())})));
  });
}

void UpdateFacility::downloadAndInstall(const std::string& id, ProgressSink progress, InstallDone done) {
  std::optional<UpdateOffer> offer;
  {
    std::lock_guard lock(mutex_);
    if (auto found = found_.find(id); found != found_.end()) offer = found->second;
  }
  if (!offer) {
    done(Status::failure("No such update; check for updates again"));
    return;
  }
  if (installing_.exchange(true)) {
    done(Status::failure("An update is already being installed"));
    return;
  }
  pool_.submit([this, offer = std::move(*offer), progress = std::move(progress), done = std::move(done)] {
    auto installed = downloadVerifyInstall(config_, offer, progress, cancelled_);
    // After a successful install the application restarts; a second install would only repeat it.
    if (!installed) {
      installing_ = false;
    } else if (!config_.attemptFile.empty()) {
      // A record that cannot be written only costs the note after the relaunch.
      if (createFolders(config_.attemptFile.parent_path()))
        static_cast<void>(writeFileAtomically(config_.attemptFile, offer.version));
    }
    done(std::move(installed));
  });
}

}  // namespace tavrin::host

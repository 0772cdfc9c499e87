#include "core/update_facility.h"

#include "core/update_signature.h"
#include "platform/update_file.h"
#include "platform/update_install.h"

namespace tavrin::host {
namespace {

// The older signature form needs the whole file in memory; beyond this it is refused.
constexpr std::size_t kMaxWholeFileVerify = std::size_t{256} << 20;

}  // namespace

Result<std::optional<UpdateOffer>> checkForUpdate(const UpdateConfig& config) {
  using R = Result<std::optional<UpdateOffer>>;
  if (!isPermittedManifestAddress(config.manifestUrl, config.allowLoopbackHttp))
    return R::failure(kInsecureManifestAddress);
  auto body = fetchText(config.manifestUrl, config.manifestLimits);
  if (!body) return R::failure(kInvalidReleaseJson);
  return decideUpdate(body.value(), config.runningVersion, config.target);
}

Status downloadVerifyInstall(const UpdateConfig& config, const UpdateEntry& entry,
                             const ProgressSink& progress, const std::atomic<bool>& cancelled) {
  // A build without a usable key installs nothing: there is nothing to check the download against.
  auto key = parseMinisignPublicKey(config.publicKey);
  if (!key) return Status::failure(key.error());
  auto file = UpdateFile::createUnnamed(config.downloadFolder);
  if (!file) return Status::failure(file.error());
  DownloadEvents events{[&](std::optional<std::uint64_t> length) {
                          progress({UpdateProgress::Kind::Started, length, 0});
                        },
                        [&](std::size_t chunk) {
                          progress({UpdateProgress::Kind::Progress, std::nullopt, chunk});
                        }};
  auto downloaded = downloadToFile(entry.url, file.value(), config.downloadLimits, events, cancelled);
  if (!downloaded) return downloaded;
  progress({UpdateProgress::Kind::Finished, std::nullopt, 0});
  auto verified = verifyMinisignFile(key.value(), entry.signature, file.value(), kMaxWholeFileVerify);
  if (!verified) return verified;
  return installArchiveUpdate(file.value(), config.appFolder, config.executableName);
}

UpdateFacility::UpdateFacility(UpdateConfig config) : config_(std::move(config)) {}

UpdateFacility::~UpdateFacility() {
  cancelled_ = true;
}

void UpdateFacility::check(CheckDone done) {
  pool_.submit([this, done = std::move(done)] {
    auto checked = checkForUpdate(config_);
    if (!checked) return done(Result<std::optional<FoundUpdate>>::failure(checked.error()));
    if (!checked.value()) return done(std::optional<FoundUpdate>());
    std::string id;
    {
      std::lock_guard lock(mutex_);
      id = "update-" + std::to_string(++nextId_);
      found_[id] = checked.value()->entry;
    }
    done(std::optional<FoundUpdate>(FoundUpdate{id, std::move(*checked.value())}));
  });
}

void UpdateFacility::downloadAndInstall(const std::string& id, ProgressSink progress, InstallDone done) {
  std::optional<UpdateEntry> entry;
  {
    std::lock_guard lock(mutex_);
    if (auto found = found_.find(id); found != found_.end()) entry = found->second;
  }
  if (!entry) {
    done(Status::failure("No such update; check for updates again"));
    return;
  }
  if (installing_.exchange(true)) {
    done(Status::failure("An update is already being installed"));
    return;
  }
  pool_.submit([this, entry = std::move(*entry), progress = std::move(progress), done = std::move(done)] {
    auto installed = downloadVerifyInstall(config_, entry, progress, cancelled_);
    // After a successful install the application restarts; a second install would only repeat it.
    if (!installed) installing_ = false;
    done(std::move(installed));
  });
}

}  // namespace tavrin::host

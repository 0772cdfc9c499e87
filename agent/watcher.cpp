#include "watcher.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "credential.h"

namespace tavrin::agent {

namespace {

// The service takes imports of up to 100 MB.
constexpr std::uintmax_t kLargestUpload = 100ull * 1024 * 1024;

bool succeeded(int status) {
  return status >= 200 && status < 300;
}

std::vector<fs::path> sessionFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code kind;
    if (it->is_regular_file(kind) && isSessionFileName(it->path())) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

void watchOnce(const WatcherSetup& setup, const ServicePost& post, WatchProgress& progress) {
  auto credential = readFile(setup.paths.credential());
  auto token = credential ? tokenFromCredentialText(*credential) : std::nullopt;
  if (!token) return;
  if (progress.reportedWith != token) {
    ServiceAnswer answer = post(deviceReport(setup.installId, setup.hostName), *token);
    if (!succeeded(answer.status)) return;
    progress.reportedWith = token;
  }

  bool recordChanged = false;
  for (const fs::path& file : sessionFiles(setup.sessionsFolder)) {
    const std::string relative = file.lexically_relative(setup.sessionsFolder).generic_string();
    std::error_code error;
    const auto size = fs::file_size(file, error);
    const auto modified = fs::last_write_time(file, error);
    if (error || size > kLargestUpload) continue;
    auto seen = progress.seen.find(relative);
    if (seen != progress.seen.end() && seen->second == std::pair{size, modified}) continue;

    auto text = readFile(file);
    if (!text) continue;
    const std::string fingerprint = fingerprintOf(*text);
    auto sent = progress.sent.find(relative);
    if (sent == progress.sent.end() || sent->second != fingerprint) {
      if (auto upload = exportOfSession(relative, *text)) {
        ServiceAnswer answer = post(
            sessionUpload(upload->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)), *token);
        // 400: the service cannot read this content; it is tried again once the file changes.
        if (!succeeded(answer.status) && answer.status != 400) break;
      }
      progress.sent[relative] = fingerprint;
      recordChanged = true;
    }
    progress.seen[relative] = {size, modified};
  }
  if (recordChanged) replaceFile(setup.paths.sent(), sentRecordText(progress.sent, setup.memoryUrl));
}

void runWatcher(const WatcherSetup& setup, const ServicePost& post, std::chrono::milliseconds interval,
                const std::atomic<bool>& stopping, const std::function<bool()>& stillWanted) {
  WatchProgress progress;
  if (auto text = readFile(setup.paths.sent())) progress.sent = parseSentRecord(*text, setup.memoryUrl);
  constexpr auto kSlice = std::chrono::milliseconds(50);
  while (!stopping && stillWanted()) {
    watchOnce(setup, post, progress);
    for (auto waited = std::chrono::milliseconds(0); waited < interval && !stopping; waited += kSlice) {
      std::this_thread::sleep_for(std::min(kSlice, interval - waited));
    }
  }
}

}  // namespace tavrin::agent

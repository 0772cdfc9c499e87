/*
 * Sends new and changed session files to the service, one pass at a time, and remembers what it
 * sent. A pass reads the token afresh, reports the device when that is due, then uploads files
 * whose content differs from the record. Progress lives in memory between passes, while the sent
 * fingerprints and the mark of a refused token are also kept on disk, where a restarted watcher or
 * a status query finds them.
 */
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

bool refused(int status) {
  return status == 401 || status == 403;
}

std::optional<std::string> currentToken(const AgentPaths& paths) {
  auto credential = readFile(paths.credential());
  return credential ? tokenFromCredentialText(*credential) : std::nullopt;
}

// Only a fingerprint is kept: the file says which token was refused without holding it.
bool isRejected(const AgentPaths& paths, const std::string& token) {
  // Only the first line is compared, without its newline. With no such file, no token counts as
  // rejected.
  auto rejected = readFile(paths.rejected());
  return rejected && rejected->substr(0, rejected->find('\n')) == fingerprintOf(token);
}

// Overwrites the earlier mark, so only the latest refused token is remembered.
void markRejected(const AgentPaths& paths, const std::string& token) {
  replaceFile(paths.rejected(), fingerprintOf(token) + "\n");
}

void clearRejected(const AgentPaths& paths) {
  std::error_code ignored;
  fs::remove(paths.rejected(), ignored);
}

// A folder that cannot be opened gives an empty list, and an error on the way keeps the files
// found so far. Sorting makes the upload order the same on each pass.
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

bool credentialRejected(const AgentPaths& paths) {
  auto token = currentToken(paths);
  return token && isRejected(paths, *token);
}

void watchOnce(const WatcherSetup& setup, const ServicePost& post, WatchProgress& progress) {
  auto token = currentToken(setup.paths);
  if (!token || isRejected(setup.paths, *token)) return;
  const auto now = std::chrono::steady_clock::now();
  // Due when the token is new, after a start, or once kReportEvery has passed. Any failure ends
  // the pass here, so nothing is uploaded before a due report has succeeded.
  if (progress.reportedWith != token || now - progress.reportedAt >= kReportEvery) {
    ServiceAnswer answer = post(deviceReport(setup.installId, setup.hostName), *token);
    if (refused(answer.status)) markRejected(setup.paths, *token);
    if (!succeeded(answer.status)) return;
    if (progress.reportedWith != token) clearRejected(setup.paths);
    progress.reportedWith = token;
    progress.reportedAt = now;
  }

  bool recordChanged = false;
  for (const fs::path& file : sessionFiles(setup.sessionsFolder)) {
    const std::string relative = file.lexically_relative(setup.sessionsFolder).generic_string();
    std::error_code error;
    const auto size = fs::file_size(file, error);
    const auto modified = fs::last_write_time(file, error);
    if (error || size > kLargestUpload) continue;
    auto seen = progress.seen.find(relative);
    // An unchanged size and time spare reading the file at all. This is only a shortcut; the
    // fingerprint below decides whether anything is sent.
    if (seen != progress.seen.end() && seen->second == std::pair{size, modified}) continue;

    auto text = readFile(file);
    if (!text) continue;
    const std::string fingerprint = fingerprintOf(*text);
    auto sent = progress.sent.find(relative);
    if (sent == progress.sent.end() || sent->second != fingerprint) {
      if (auto upload = exportOfSession(relative, *text)) {
        ServiceAnswer answer = post(
            sessionUpload(upload->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)), *token);
        // Leaving the loop instead of returning still saves the record of files sent earlier in
        // this pass. With reportedWith empty, the next pass that gets beyond the rejected check
        // has to report first.
        if (refused(answer.status)) {
          markRejected(setup.paths, *token);
          progress.reportedWith.reset();
          break;
        }
        // 400: the service cannot read this content; it is tried again once the file changes.
        if (!succeeded(answer.status) && answer.status != 400) break;
      }
      // Also reached when the file holds nothing to send, so it is not converted again until its
      // content changes.
      progress.sent[relative] = fingerprint;
      recordChanged = true;
    }
    // Files at which the loop broke off never get here and are tried again. Size and time were
    // taken before the content was read, so a file that grew meanwhile looks changed on the next
    // pass.
    progress.seen[relative] = {size, modified};
  }
  if (recordChanged) replaceFile(setup.paths.sent(), sentRecordText(progress.sent, setup.memoryUrl));
}

void runWatcher(const WatcherSetup& setup, const ServicePost& post, std::chrono::milliseconds interval,
                const std::atomic<bool>& stopping, const std::function<bool()>& stillWanted) {
  WatchProgress progress;
  // A record written for another address comes back empty, so a new service gets every session.
  if (auto text = readFile(setup.paths.sent())) progress.sent = parseSentRecord(*text, setup.memoryUrl);
  constexpr auto kSlice = std::chrono::milliseconds(50);
  while (!stopping && stillWanted()) {
    watchOnce(setup, post, progress);
    // Sleeps in short slices so a stop is noticed within about 50 ms; an interval of 120 ms
    // becomes 50, 50 and 20. stillWanted is asked only once per pass.
    for (auto waited = std::chrono::milliseconds(0); waited < interval && !stopping; waited += kSlice) {
      std::this_thread::sleep_for(std::min(kSlice, interval - waited));
    }
  }
}

}  // namespace tavrin::agent

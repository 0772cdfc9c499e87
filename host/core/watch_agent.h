// Runs the watch agent program shipped beside the executable, and writes the credential it reads.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile_folder.h"
#include "platform/result.h"
#include "platform/wake_signal.h"

namespace tavrin::host {

// The agent's options, each run as: {sidecar} watch {option}.
inline constexpr std::string_view kWatchStatusOption = "--status";
inline constexpr std::string_view kWatchInstallOption = "--install";
inline constexpr std::string_view kWatchUninstallOption = "--uninstall";
inline constexpr const char* kMemoryUrlVariable = "TAVRIN_MEMORY_URL";
inline constexpr std::string_view kTokenWithLineBreak = "The agent token must not contain a line break";
inline constexpr std::string_view kInstallCancelled = "The watch agent's install was cancelled";

// Where the running executable lies; injectable so tests can place a fake agent beside a fake one.
using ExecutableLookup = std::function<Result<std::filesystem::path>()>;

// Runs the agent with "watch" and `option` (plus TAVRIN_MEMORY_URL when `memoryUrl` is given) and
// waits for it. Exit 0 answers standard output as UTF-8 text, untrimmed; any other exit fails with
// standard output followed by standard error, trimmed.
// With `stop` raised meanwhile, the agent is killed and the run fails with kInstallCancelled.
Result<std::string> runWatchAgent(std::string_view option, std::optional<std::string> memoryUrl,
                                  const ExecutableLookup& executable, const WakeSignal* stop = nullptr);

// Ends the agent installs running now, from any thread (the user cancelled turning the agent on).
class InstallCanceller {
 public:
  void cancel();

  // Held by an install while its agent runs; the install is stopped when `signal` is raised.
  class Registration {
   public:
    Registration(InstallCanceller& owner, std::shared_ptr<WakeSignal> signal);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    InstallCanceller& owner_;
    std::shared_ptr<WakeSignal> signal_;
  };

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<WakeSignal>> running_;
};

// Runs the agent's install for `memoryUrl`. When `canceller` cancels it, the install is killed, what it
// left is removed as its uninstall removes it (so no half-installed agent runs with the credential),
// and the install fails with kInstallCancelled.
Result<std::string> installWatchAgent(std::string memoryUrl, const ExecutableLookup& executable,
                                      InstallCanceller& canceller);

// The .env text after storing `token`: every other line kept as it was (byte for byte, UTF-8 or
// not), earlier TAVRIN_TOKEN= lines dropped, the new one last, every line ended by a single line feed.
std::string rewriteCredentialFile(std::string_view existing, std::string_view token);

// Rewrites .tavrin/.env under the profile folder with rewriteCredentialFile; a missing file counts as
// empty, one that cannot be read is a failure and stays as it is.
Status storeDaemonCredential(std::string_view token, const FolderLookup& profile);

}  // namespace tavrin::host

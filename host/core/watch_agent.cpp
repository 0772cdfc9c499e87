#include "core/watch_agent.h"

#include <array>

#include "core/utf8.h"
#include "platform/child_process.h"
#include "platform/files.h"

namespace tavrin::host {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr std::array<std::string_view, 2> kSidecarNames{"tavrin-watch.exe",
                                                        "tavrin-watch-x86_64-pc-windows-msvc.exe"};
#else
constexpr std::array<std::string_view, 2> kSidecarNames{"tavrin-watch",
                                                        "tavrin-watch-x86_64-unknown-linux-gnu"};
#endif

constexpr std::string_view kTokenPrefix = "TAVRIN_TOKEN=";

Result<fs::path> findSidecar(const ExecutableLookup& executable) {
  auto program = executable();
  if (!program) return program;
  fs::path folder = program.value().parent_path();
  if (folder.empty()) return Result<fs::path>::failure("executable has no parent directory");
  for (std::string_view name : kSidecarNames) {
    std::error_code error;
    fs::path candidate = folder / name;
    if (fs::exists(candidate, error)) return candidate;
  }
  return Result<fs::path>::failure("watcher sidecar not found next to " + folder.string());
}

}  // namespace

Result<std::string> runWatchAgent(std::string_view option, std::optional<std::string> memoryUrl,
                                  const ExecutableLookup& executable, const WakeSignal* stop) {
  using Answer = Result<std::string>;
  auto sidecar = findSidecar(executable);
  if (!sidecar) return Answer::failure(sidecar.error());

  ChildProcessRequest request{sidecar.value(), {"watch", std::string(option)}, {}, stop};
  if (memoryUrl) request.addedEnvironment.emplace_back(kMemoryUrlVariable, std::move(*memoryUrl));
  auto run = runChildProcess(request);
  if (!run) return Answer::failure("failed to run watcher sidecar: " + run.error());

  const ChildProcessOutput& output = run.value();
  if (output.stopped) return Answer::failure(std::string(kInstallCancelled));
  if (!output.terminatingSignal && output.exitCode == 0) return decodeUtf8Lossy(output.standardOutput);
  std::string printed = decodeUtf8Lossy(output.standardOutput) + decodeUtf8Lossy(output.standardError);
  std::string_view message = trimWhiteSpace(printed);
  // A signal leaves no exit code and usually no output; say what ended the agent instead of nothing.
  if (output.terminatingSignal && message.empty()) {
    return Answer::failure("failed to run watcher sidecar: terminated by signal " +
                           std::to_string(*output.terminatingSignal));
  }
  return Answer::failure(std::string(message));
}

void InstallCanceller::cancel() {
  std::lock_guard lock(mutex_);
  for (const auto& signal : running_) signal->raise();
}

InstallCanceller::Registration::Registration(InstallCanceller& owner, std::shared_ptr<WakeSignal> signal)
    : owner_(owner), signal_(std::move(signal)) {
  std::lock_guard lock(owner_.mutex_);
  owner_.running_.push_back(signal_);
}

InstallCanceller::Registration::~Registration() {
  std::lock_guard lock(owner_.mutex_);
  std::erase(owner_.running_, signal_);
}

Result<std::string> installWatchAgent(std::string memoryUrl, const ExecutableLookup& executable,
                                      InstallCanceller& canceller) {
  auto stop = std::make_shared<WakeSignal>();
  auto installed = [&] {
    InstallCanceller::Registration running(canceller, stop);
    return runWatchAgent(kWatchInstallOption, std::move(memoryUrl), executable, stop.get());
  }();
  if (installed || installed.error() != kInstallCancelled) return installed;
  // Killed part way, the install may have registered the agent for login or started its watcher;
  // neither may outlive the cancel. A failed clean-up is said, not hidden.
  auto removed = runWatchAgent(kWatchUninstallOption, std::nullopt, executable);
  if (!removed) {
    return Result<std::string>::failure(std::string(kInstallCancelled) +
                                        "; removing what it left failed: " + removed.error());
  }
  return installed;
}

std::string rewriteCredentialFile(std::string_view existing, std::string_view token) {
  std::string result;
  while (!existing.empty()) {
    std::size_t feed = existing.find('\n');
    std::string_view line = existing.substr(0, feed);
    existing.remove_prefix(feed == std::string_view::npos ? existing.size() : feed + 1);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (trimWhiteSpaceStart(line).starts_with(kTokenPrefix)) continue;
    result.append(line).push_back('\n');
  }
  result.append(kTokenPrefix).append(token).push_back('\n');
  return result;
}

Status storeDaemonCredential(std::string_view token, const FolderLookup& profile) {
  // The token comes from the service; a line break in it would write further settings into the
  // agent's file, so such a token is refused before anything is touched.
  if (token.find_first_of("\r\n") != std::string_view::npos) {
    return Status::failure(std::string(kTokenWithLineBreak));
  }
  auto folder = profile();
  if (!folder) return Status::failure(folder.error());
  fs::path dataFolder = folder.value() / ".tavrin";
  if (auto made = createFolders(dataFolder); !made) return made;
  fs::path envFile = dataFolder / ".env";
  // The other lines belong to the agent or the user: they are kept byte for byte, whatever their
  // encoding, and a file that cannot be read is not taken for an empty one (that would drop them).
  auto existing = readFileIfPresent(envFile);
  if (!existing) return Status::failure(existing.error());
  const std::string text = existing.value() ? std::move(*existing.value()) : std::string();
  return writeFileAtomically(envFile, rewriteCredentialFile(text, token));
}

}  // namespace tavrin::host

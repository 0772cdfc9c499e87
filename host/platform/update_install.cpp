/*
 * Replaces the application folder with the contents of an update archive and can start the program
 * anew. installArchiveUpdate reads the running version's owned list, unpacks into a StagingFolder
 * through a tar child process, checks the result, and exchanges the two folders. From then on the
 * staging path holds the old version, which settlePrevious sorts into what moves over, what is
 * deleted and what stays.
 */
#include "platform/update_install.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>

#include "core/update_release.h"
#include "platform/os_error.h"

extern char** environ;

namespace tavrin::host {
namespace {

constexpr const char* kTar = "/bin/tar";

// Ties the spawn actions to a scope, so each early return in unpack releases them. Copying is
// barred because two owners would destroy the same actions.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

// The pointers lead into `texts`, which must outlive the spawn call and stay unchanged until then.
// The closing null is how the child's argument list ends.
std::vector<char*> argvOf(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A folder beside the application folder (same file system, so it can be swapped in), removed
// unless released.
class StagingFolder {
 public:
  static Result<StagingFolder> besides(const std::filesystem::path& appFolder) {
    // For /opt/app the pattern is /opt/.app-update-XXXXXX. mkdtemp writes the chosen letters over
    // the X's in place, so `pattern` is the real path afterwards.
    std::string pattern =
        (appFolder.parent_path() / ("." + appFolder.filename().string() + "-update-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      return Result<StagingFolder>::failure("The update could not be unpacked: " + osErrorText(errno));
    return success(StagingFolder(pattern));
  }
  // A moved-from path need not be empty, and a leftover value would make the old object delete the
  // folder its successor uses.
  StagingFolder(StagingFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  // Keeps the folder: it holds something that is not the application's.
  void keep() { path_.clear(); }

 private:
  explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

Status unpack(int archiveFd, const std::filesystem::path& into) {
  // tar reads from the descriptor's current position, which the child shares, so it is put back to
  // the start first.
  if (::lseek(archiveFd, 0, SEEK_SET) != 0)
    return Status::failure("The update could not be unpacked: " + osErrorText(errno));
  SpawnActions spawn;
  posix_spawn_file_actions_adddup2(&spawn.actions, archiveFd, STDIN_FILENO);
  posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // GNU tar keeps members inside the target folder (no absolute names, no "..").
  std::vector<std::string> arguments{kTar, "-x", "-z", "-f", "-", "--no-same-owner", "-C", into.string()};
  auto argv = argvOf(arguments);
  pid_t pid = 0;
  // posix_spawn returns its error number, so errno is not consulted here.
  if (const int error = posix_spawn(&pid, kTar, &spawn.actions, nullptr, argv.data(), environ); error != 0)
    return Status::failure("The update could not be unpacked: " + osErrorText(error));
  int status = 0;
  // A signal can interrupt the wait while tar still runs; only then is it repeated.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Status::failure("The update could not be unpacked: " + osErrorText(errno));
  }
  // A tar ended by a signal has no exit code, so WIFEXITED is asked first and such an end counts
  // as failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Status::failure("The update archive could not be unpacked");
  return succeeded();
}

// After the swap, `previous` holds the old version under the staging name. What the old list did
// not name is the user's: moved into the new folder, or left in `previous` when a name is taken.
// Only then are the old version's own entries removed.
void settlePrevious(StagingFolder& previous, const std::vector<std::string>& owned,
                    const std::filesystem::path& appFolder) {
  std::error_code error;
  const auto isOwned = [&](const std::string& name) {
    // The marker file counts as owned even when the list does not name it, so the old list is
    // never carried into the new version.
    return name == kOwnedFilesMarker || std::find(owned.begin(), owned.end(), name) != owned.end();
  };
  // Names are gathered before anything moves, since renaming entries during the iteration could
  // disturb it.
  std::vector<std::string> others;
  for (const auto& entry : std::filesystem::directory_iterator(previous.path(), error)) {
    if (!isOwned(entry.path().filename().string())) others.push_back(entry.path().filename().string());
  }
  // RENAME_NOREPLACE never overwrites an entry of the new version.
  for (const auto& name : others)
    ::renameat2(AT_FDCWD, (previous.path() / name).c_str(), AT_FDCWD, (appFolder / name).c_str(),
                RENAME_NOREPLACE);
  for (const auto& name : owned) std::filesystem::remove_all(previous.path() / name, error);
  std::filesystem::remove(previous.path() / kOwnedFilesMarker, error);
  // remove() takes only an empty folder. If a user's notes.txt stayed because the new version has
  // that name, it fails, and keep() stops the destructor from deleting the rest.
  if (!std::filesystem::remove(previous.path(), error)) previous.keep();
}

}  // namespace

Status installArchiveUpdate(const UpdateFile& archive, const std::filesystem::path& appFolder,
                            const std::string& executableName) {
  // Read before the swap: afterwards appFolder holds the new version's list, while settlePrevious
  // needs the old one.
  auto owned = ownedFilesOf(appFolder, executableName);
  if (!owned) return Status::failure(owned.error());
  auto staging = StagingFolder::besides(appFolder);
  if (!staging) return Status::failure(staging.error());
  if (auto unpacked = unpack(static_cast<int>(archive.native()), staging.value().path()); !unpacked)
    return unpacked;

  struct stat info {};
  const auto executable = staging.value().path() / executableName;
  // lstat does not follow links, so a symbolic link under the program's name is refused, as is a
  // file its owner may not execute.
  if (::lstat(executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0 ||
      !ownedFilesOf(staging.value().path(), executableName))
    return Status::failure("The update archive does not hold the application");
  // The staging folder's own permissions (0700 from mkdtemp) become the application folder's.
  struct stat current {};
  // The mask drops the file type and keeps the mode bits: 040755 becomes 0755. If stat fails, the
  // folder keeps 0700.
  if (::stat(appFolder.c_str(), &current) == 0)
    ::chmod(staging.value().path().c_str(), current.st_mode & 07777);

  // RENAME_EXCHANGE needs both paths to exist on one file system. On failure neither has moved,
  // and the staging destructor removes the unpacked files.
  if (::renameat2(AT_FDCWD, staging.value().path().c_str(), AT_FDCWD, appFolder.c_str(), RENAME_EXCHANGE) !=
      0)
    return Status::failure("The update could not be installed: " + osErrorText(errno));
  settlePrevious(staging.value(), owned.value(), appFolder);
  return succeeded();
}

Status startAgain(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  // The program's own path comes first, as argv[0]; the caller's arguments follow it.
  std::vector<std::string> texts{executable.string()};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  auto argv = argvOf(texts);
  pid_t pid = 0;
  if (const int error = posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ);
      error != 0)
    return Status::failure("The application could not be started again: " + osErrorText(error));
  return succeeded();
}

}  // namespace tavrin::host

/*
 * Reads, replaces and removes whole files through POSIX calls, turning errno into the failure
 * text. readWholeFile builds on readFileIfPresent and differs only in how it treats a missing
 * file. Replacement goes through a temporary file and a rename, each step running only if the one
 * before it succeeded.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/os_error.h"
#include "platform/replacement_paths.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace tavrin::host {
namespace {

Status failedWith(int errorNumber) {
  return Status::failure(osErrorText(errorNumber));
}

// Makes the rename itself survive a crash; a folder that cannot be synced changes nothing else.
void syncFolder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

Result<std::optional<std::string>> readFileIfPresent(const std::filesystem::path& path) {
  using R = Result<std::optional<std::string>>;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // Only ENOENT counts as absent; a file that exists but cannot be opened stays a failure.
    if (errno == ENOENT) return R::success(std::nullopt);
    return R::failure(osErrorText(errno));
  }
  std::string bytes;
  char chunk[16384];
  for (;;) {
    ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return R::failure(osErrorText(errno));
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return R::success(std::move(bytes));
}

Result<std::string> readWholeFile(const std::filesystem::path& path) {
  auto read = readFileIfPresent(path);
  if (!read) return Result<std::string>::failure(read.error());
  if (!read.value()) return Result<std::string>::failure(osErrorText(ENOENT));
  return success(std::move(*read.value()));
}

Status writeFileAtomically(const std::filesystem::path& link, std::string_view bytes) {
  auto place = prepareReplacement(link, osErrorText(ELOOP));
  if (!place) return Status::failure(place.error());
  const std::filesystem::path& path = place.value().file;
  const std::filesystem::path& folder = place.value().folder;
  // mkostemp replaces the trailing X's in this string, so afterwards it holds the real name that
  // rename and unlink need.
  std::string temporary =
      (folder / (place.value().temporaryPrefix + std::string(kTemporarySuffixLength, 'X'))).string();
  // mkostemp creates the file with mode 0600.
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) return failedWith(errno);

  Status done = writeAll(fd.get(), bytes);
  // The sync must precede the rename, or a crash could leave the final name on content that never
  // reached the disk.
  if (done && ::fsync(fd.get()) != 0) done = failedWith(errno);
  if (done) {
    // release() gives up ownership first, so the descriptor is not closed twice; close itself can
    // still report a late write error.
    if (::close(fd.release()) != 0) done = failedWith(errno);
  }
  if (done && ::rename(temporary.c_str(), path.c_str()) != 0) done = failedWith(errno);
  if (!done) {
    ::unlink(temporary.c_str());
    return done;
  }
  syncFolder(folder);
  return succeeded();
}

Status createFolders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Status::failure(osErrorText(error));
  return succeeded();
}

Status removeFileIfPresent(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failedWith(errno);
  return succeeded();
}

}  // namespace tavrin::host

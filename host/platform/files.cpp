#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tavrin::host {
namespace {

Status failedWith(int errorNumber) {
  return Status::failure(osErrorText(errorNumber));
}

Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return failedWith(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return succeeded();
}

// Makes the rename itself survive a crash; a folder that cannot be synced changes nothing else.
void syncFolder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

constexpr int kMaxLinkHops = 40;  // the system's own limit for one path

// The file a chain of symbolic links ends at (which may not exist yet); the path itself when it is
// no link.
Result<std::filesystem::path> followLinks(std::filesystem::path path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return path;
    std::filesystem::path next = std::filesystem::read_symlink(path, error);
    if (error) return Result<std::filesystem::path>::failure(osErrorText(error));
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return Result<std::filesystem::path>::failure(osErrorText(ELOOP));
}

// A crash between creating a temporary file and renaming it leaves the temporary behind; the next
// write of the same file clears them away. Only names this writer makes are touched.
void removeStaleTemporaries(const std::filesystem::path& folder, std::string_view prefix) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) ::unlink(it->path().c_str());
  }
}

}  // namespace

Result<std::optional<std::string>> readFileIfPresent(const std::filesystem::path& path) {
  using R = Result<std::optional<std::string>>;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return R(std::nullopt);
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
  return R(std::move(bytes));
}

Result<std::string> readWholeFile(const std::filesystem::path& path) {
  auto read = readFileIfPresent(path);
  if (!read) return Result<std::string>::failure(read.error());
  if (!read.value()) return Result<std::string>::failure(osErrorText(ENOENT));
  return std::move(*read.value());
}

Status writeFileAtomically(const std::filesystem::path& link, std::string_view bytes) {
  // Renaming over a symbolic link would replace the link with a file: write where it points instead.
  auto target = followLinks(link);
  if (!target) return Status::failure(target.error());
  const std::filesystem::path& path = target.value();
  std::filesystem::path folder = path.parent_path();
  const std::string temporaryPrefix = "." + path.filename().string() + ".tmp-";
  removeStaleTemporaries(folder, temporaryPrefix);
  std::string temporary = (folder / (temporaryPrefix + "XXXXXX")).string();
  // mkostemp creates the file with mode 0600.
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) return failedWith(errno);

  Status done = writeAll(fd.get(), bytes);
  if (done && ::fsync(fd.get()) != 0) done = failedWith(errno);
  if (done) {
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

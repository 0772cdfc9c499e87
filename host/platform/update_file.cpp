/*
 * Keeps an update in a file descriptor that UpdateFile owns: created without a name or opened
 * read-only, filled by append, read back by readAt. A moved-from object holds -1, which the
 * destructor and the move assignment leave alone.
 */
#include "platform/update_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "platform/os_error.h"
#include "platform/write_all.h"

namespace tavrin::host {

Result<UpdateFile> UpdateFile::createUnnamed(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Some file systems cannot make unnamed files: make a named one and remove its name at once.
    std::string pattern = (folder / "tavrin-update-XXXXXX").string();
    // mkostemp writes the chosen name into pattern, which the unlink below needs; the file lives
    // on while fd is open.
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
      return Result<UpdateFile>::failure("The update could not be downloaded: " + osErrorText(errno));
    ::unlink(pattern.c_str());
  }
  return success(UpdateFile(fd));
}

Result<UpdateFile> UpdateFile::openForReading(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Result<UpdateFile>::failure(osErrorText(errno));
  return success(UpdateFile(fd));
}

UpdateFile::UpdateFile(UpdateFile&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

UpdateFile& UpdateFile::operator=(UpdateFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak.
    if (native_ >= 0) ::close(static_cast<int>(native_));
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

UpdateFile::~UpdateFile() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
}

bool UpdateFile::append(const char* data, std::size_t length) {
  return static_cast<bool>(writeAll(static_cast<int>(native_), std::string_view(data, length)));
}

std::optional<std::size_t> UpdateFile::readAt(std::uint64_t offset, unsigned char* buffer,
                                              std::size_t size) const {
  for (;;) {
    // pread leaves the file position alone, so reading does not disturb where append writes. From
    // a 100-byte file, 64 bytes asked at offset 64 give 36, and at offset 100 give 0.
    const ssize_t got = ::pread(static_cast<int>(native_), buffer, size, static_cast<off_t>(offset));
    // A signal interrupted the call before it read anything; try again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    return static_cast<std::size_t>(got);
  }
}

}  // namespace tavrin::host

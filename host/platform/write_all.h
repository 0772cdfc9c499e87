// Writing a whole buffer to a file descriptor (Linux and macOS only).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/os_error.h"
#include "platform/result.h"

namespace tavrin::host {

// Writes every byte, going on after an interrupted or partial write; fails with the system's text.
inline Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return Status::failure(osErrorText(errno));
    // A write that takes nothing would never finish; the system gives no reason of its own.
    if (written == 0) return Status::failure(osErrorText(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return succeeded();
}

}  // namespace tavrin::host

// The update facility's two transfers: the release document, read whole and small, and the signed
// download, streamed into an open file with its progress reported as it arrives. Both are bounded in
// size and time, so neither a huge nor a never-ending answer can hold the facility.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/update_file.h"

namespace tavrin::host {

struct TransferLimits {
  std::size_t maxBytes = 0;
  long connectSeconds = 30;
  long totalSeconds = 0;           // 0: no overall limit
  long stalledSeconds = 60;        // ended when slower than one byte a second for this long
  bool allowLoopbackHttp = false;  // test builds: their own server speaks plain HTTP
};

// The release document's limits: small, quick.
inline TransferLimits manifestLimits(bool allowLoopbackHttp) {
  return {1 << 20, 30, 60, 30, allowLoopbackHttp};
}
// The download's limits: as large as an application folder may reasonably be, and never endless.
inline TransferLimits downloadLimits(bool allowLoopbackHttp) {
  return {std::size_t{1} << 30, 30, 3600, 60, allowLoopbackHttp};
}

inline constexpr const char* kDownloadTooLarge = "The update is larger than an update may be";
inline constexpr const char* kTransferCancelled = "The update transfer was cancelled";

// GET the address; the body when the status is 2xx, else a failure describing what went wrong.
// Every address on the way, redirects included, must be permitted; `cancelled` ends it early.
Result<std::string> fetchText(const std::string& url, const TransferLimits& limits,
                              const std::atomic<bool>& cancelled);

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> contentLength)> started;
  std::function<void(std::size_t chunkLength)> progress;
};

// GET the address with "Accept: application/octet-stream" and append the body to `file`. Started comes once,
// before any Progress; the caller reports Finished on success. `cancelled` ends the transfer early when it
// turns true.
Status downloadToFile(const std::string& url, UpdateFile& file, const TransferLimits& limits,
                      const DownloadEvents& events, const std::atomic<bool>& cancelled);

}  // namespace tavrin::host

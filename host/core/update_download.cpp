#include "core/update_download.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/update_manifest.h"

namespace tavrin::host {
namespace {

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Transfer {
  const TransferLimits* limits = nullptr;
  CURL* curl = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  // Where the bytes go: a string, or a file with its progress reports.
  std::string* text = nullptr;
  UpdateFile* file = nullptr;
  const DownloadEvents* events = nullptr;
  bool started = false;
  std::uint64_t received = 0;
  std::optional<std::string> failure;  // why the write callback stopped the transfer
};

// The first body bytes: the status is known, and so is the announced length.
bool begin(Transfer& t) {
  t.started = true;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    t.failure = "The server answered with status " + std::to_string(status);
    return false;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0 && static_cast<std::uint64_t>(length) > t.limits->maxBytes) {
    t.failure = kDownloadTooLarge;
    return false;
  }
  if (t.events && t.events->started)
    t.events->started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
  return true;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!t.started && !begin(t)) return 0;
  if (t.received + length > t.limits->maxBytes) {
    t.failure = kDownloadTooLarge;
    return 0;
  }
  t.received += length;
  if (t.text) {
    t.text->append(data, length);
  } else {
    if (!t.file->append(data, length)) {
      t.failure = "The update could not be written: " + std::string(std::strerror(errno));
      return 0;
    }
    if (t.events && t.events->progress) t.events->progress(length);
  }
  return length;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& t = *static_cast<Transfer*>(user);
  return t.cancelled && t.cancelled->load() ? 1 : 0;
}

Status perform(const std::string& url, Transfer& t, const char* accept) {
  if (!isPermittedManifestAddress(url, t.limits->allowLoopbackHttp))
    return Status::failure("The update address must use a secure protocol: " + url);
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return Status::failure("The update transfer could not be started");
  t.curl = curl.get();
  const char* protocols = t.limits->allowLoopbackHttp ? "http,https" : "https";
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, accept));
  curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(t.curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT, t.limits->connectSeconds);
  curl_easy_setopt(t.curl, CURLOPT_TIMEOUT, t.limits->totalSeconds);
  curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_TIME, t.limits->stalledSeconds);
  curl_easy_setopt(t.curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.limits->maxBytes));
  curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(t.curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(t.curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(t.curl, CURLOPT_NOPROGRESS, 0L);
  const CURLcode code = curl_easy_perform(t.curl);
  if (t.failure) return Status::failure(*t.failure);
  if (code == CURLE_FILESIZE_EXCEEDED) return Status::failure(kDownloadTooLarge);
  if (code != CURLE_OK) return Status::failure(curl_easy_strerror(code));
  // An empty body never reached the write callback.
  if (!t.started && !begin(t)) return Status::failure(*t.failure);
  return succeeded();
}

}  // namespace

TransferLimits manifestLimits(bool allowLoopbackHttp) {
  return {1 << 20, 30, 60, 30, allowLoopbackHttp};
}

TransferLimits downloadLimits(bool allowLoopbackHttp) {
  return {std::size_t{1} << 30, 30, 3600, 60, allowLoopbackHttp};
}

Result<std::string> fetchText(const std::string& url, const TransferLimits& limits) {
  std::string body;
  const std::atomic<bool> never{false};
  Transfer t{&limits, nullptr, &never, &body, nullptr, nullptr, false, 0, std::nullopt};
  auto done = perform(url, t, "Accept: application/json");
  if (!done) return Result<std::string>::failure(done.error());
  return body;
}

Status downloadToFile(const std::string& url, UpdateFile& file, const TransferLimits& limits,
                      const DownloadEvents& events, const std::atomic<bool>& cancelled) {
  Transfer t{&limits, nullptr, &cancelled, nullptr, &file, &events, false, 0, std::nullopt};
  return perform(url, t, "Accept: application/octet-stream");
}

}  // namespace tavrin::host

/*
 * Fetches an address over HTTP with libcurl, on the calling thread, into a string or an open file.
 * fetchText and downloadToFile each fill a Transfer and hand it to perform, which makes one
 * request per address and follows redirects itself. libcurl passes body bytes to onBody, which has
 * begin accept the status and announced length before anything is stored. The Transfer carries the
 * state between them: onBody leaves its reason in `failure`, and perform reads that before
 * libcurl's own result.
 */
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
  // Stays false while redirects are followed, so begin runs once, on the final answer.
  bool started = false;
  std::uint64_t received = 0;
  std::optional<std::string> failure;  // why the write callback stopped the transfer
};

// Other 3xx answers, such as 304, are not followed; begin turns them into a failure naming the
// status.
bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The first body bytes: the status is known, and so is the announced length.
bool begin(Transfer& t) {
  t.started = true;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    t.failure = "The server answered with status " + std::to_string(status);
    return false;
  }
  // Stays negative when the server announces no length; the size is then held only by the running
  // count in onBody.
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

// Returning anything other than the length received makes libcurl end the transfer, so each
// `return 0` stores its reason in `failure` first.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!t.started) {
    // A redirect's own body is dropped; the next address is checked before it is followed.
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (isRedirect(status)) return length;
    if (!begin(t)) return 0;
  }
  // Checked before storing, so a chunk that would cross the limit is dropped whole: with a limit
  // of 1048576 and 1040000 received, a chunk of 16384 is refused.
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
    // Reports this chunk's size, not the running total.
    if (t.events && t.events->progress) t.events->progress(length);
  }
  return length;
}

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Runs one request, looking at `cancelled` at least every tenth of a second, so quitting the
// application never waits for a server that does not answer.
CURLcode performCancellable(CURL* curl, const std::atomic<bool>* cancelled) {
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), curl) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_OK;
  for (int running = 1; running;) {
    if (cancelled && cancelled->load()) {
      // No callback here returns this code, so perform can read it as a cancel and nothing else.
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    // Waits for network activity for at most 100 ms, and not at all once the transfer has ended,
    // so its result is collected at once.
    if (running && curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    int left = 0;
    // CURLM_OK above says only that the multi handle worked; how the request itself ended comes in
    // its DONE message.
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg == CURLMSG_DONE) result = message->data.result;
    }
  }
  // Every way out of the loop passes here, so the easy handle is detached before the multi handle
  // is freed and can be used for the next hop.
  curl_multi_remove_handle(multi.get(), curl);
  return result;
}

// Allows ten requests in all: the redirect answered at hop 9 is refused, since 9 + 1 reaches the
// limit.
constexpr int kMaxRedirects = 10;

Status perform(std::string url, Transfer& t, const char* accept) {
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return Status::failure("The update transfer could not be started");
  t.curl = curl.get();
  const char* protocols = t.limits->allowLoopbackHttp ? "http,https" : "https";
  // libcurl keeps only a pointer to this list, so it must live until the last hop is done.
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, accept));
  curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, protocols);
  // Redirects are followed here, one at a time, so every address meets the same rules as the first.
  curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(t.curl, CURLOPT_HTTPHEADER, headers.get());
  // Keeps libcurl from using signals for its timeouts, which is needed when transfers run on
  // threads other than the main one.
  curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT, t.limits->connectSeconds);
  curl_easy_setopt(t.curl, CURLOPT_TIMEOUT, t.limits->totalSeconds);
  curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_TIME, t.limits->stalledSeconds);
  curl_easy_setopt(t.curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.limits->maxBytes));
  curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
  for (int hop = 0;; ++hop) {
    if (!isPermittedManifestAddress(url, t.limits->allowLoopbackHttp))
      return Status::failure("The update address must use a secure protocol: " + url);
    curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
    const CURLcode code = performCancellable(t.curl, t.cancelled);
    // After onBody returns 0, libcurl reports just a write error, so the stored reason must be
    // looked at before `code`.
    if (t.failure) return Status::failure(*t.failure);
    if (code == CURLE_ABORTED_BY_CALLBACK) return Status::failure(kTransferCancelled);
    if (code == CURLE_FILESIZE_EXCEEDED) return Status::failure(kDownloadTooLarge);
    if (code != CURLE_OK) return Status::failure(curl_easy_strerror(code));
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (!t.started && isRedirect(status)) {
      char* next = nullptr;
      // libcurl gives the target as an absolute address in memory the handle owns; it is copied
      // into `url` before the next request.
      curl_easy_getinfo(t.curl, CURLINFO_REDIRECT_URL, &next);
      if (next == nullptr)
        return Status::failure("The server answered with status " + std::to_string(status));
      if (hop + 1 >= kMaxRedirects) return Status::failure("The update address redirects too often");
      url = next;
      continue;
    }
    // An empty body never reached the write callback.
    if (!t.started && !begin(t)) return Status::failure(*t.failure);
    return succeeded();
  }
}

}  // namespace

Result<std::string> fetchText(const std::string& url, const TransferLimits& limits,
                              const std::atomic<bool>& cancelled) {
  std::string body;
  // Filled by position, so the values must keep the order of Transfer's fields; `text` is set and
  // `file` is null, which sends onBody down the string path.
  Transfer t{&limits, nullptr, &cancelled, &body, nullptr, nullptr, false, 0, std::nullopt};
  auto done = perform(url, t, "Accept: application/json");
  // A body cut short is discarded here; the caller gets the whole text or an error.
  if (!done) return Result<std::string>::failure(done.error());
  return success(std::move(body));
}

// On failure the file may already hold part of the body, so its content counts only after success.
Status downloadToFile(const std::string& url, UpdateFile& file, const TransferLimits& limits,
                      const DownloadEvents& events, const std::atomic<bool>& cancelled) {
  Transfer t{&limits, nullptr, &cancelled, nullptr, &file, &events, false, 0, std::nullopt};
  return perform(url, t, "Accept: application/octet-stream");
}

}  // namespace tavrin::host

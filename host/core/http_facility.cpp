#include "core/http_facility.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/native_socket.h"

namespace tavrin::host {
namespace {

// A paused transfer holds at most this much unread body; curl keeps the rest on the wire.
constexpr std::size_t kMaxBuffered = 1 << 20;
constexpr int kMaxRedirects = 20;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string trim(std::string_view s) {
  auto isBlank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string refusedText(const std::string& url) {
  return "Request refused: address not permitted (" + url + ")";
}

// A line break (or a NUL, which ends the text curl sees) would let a value write headers or a
// request line of its own.
bool breaksTheLine(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::optional<std::string> refuseMalformed(const HttpRequest& request) {
  if (request.method.empty() || breaksTheLine(request.method))
    return std::string("Request refused: the method is not a single token");
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || breaksTheLine(name) || breaksTheLine(value))
      return std::string("Request refused: a header contains a line break");
  }
  return std::nullopt;
}

// A peer on this machine: compressing a body only to inflate it again costs both sides time and
// saves nothing (a large JSON answer at the strongest Brotli setting takes the peer about a second).
bool isLoopbackAddress(const std::string& url) {
  auto parsed = parseAllowedOrigin(url);
  if (!parsed) return false;
  const std::string& host = parsed->host;
  return host == "localhost" || host == "::1" || host == "[::1]" || host.starts_with("127.");
}

bool sameOrigin(const std::string& a, const std::string& b) {
  auto left = parseAllowedOrigin(a);
  auto right = parseAllowedOrigin(b);
  return left && right && left->scheme == right->scheme && left->host == right->host &&
         left->port == right->port;
}

}  // namespace

bool isNullBodyStatus(long status) {
  return status == 101 || status == 103 || status == 204 || status == 205 || status == 304;
}

struct HttpFacility::Impl {
  struct Transfer {
    std::string id;
    HttpRequest request;
    std::string currentUrl;
    int redirects = 0;
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, SlistDeleter> headerList;

    // The response head being received; reset by every status line (1xx, redirects).
    long status = 0;
    std::string statusText;
    HttpHeaders headers;
    std::optional<std::string> redirectTarget;

    FetchCallback pendingFetch;  // set until the head is delivered
    ReadCallback pendingRead;
    bool headDelivered = false;
    bool hasBody = true;
    std::string buffer;
    bool paused = false;
    bool bodyDone = false;
    std::optional<std::string> failure;  // a transfer error after the head, or the cancellation
    Impl* owner = nullptr;
  };

  std::vector<AllowedOrigin> allowed;
  CURLM* multi = nullptr;
  std::thread worker;
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;                     // guarded by mutex
  bool stopping = false;                                       // guarded by mutex
  std::map<std::string, std::unique_ptr<Transfer>> transfers;  // worker thread only

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(task));
    }
    curl_multi_wakeup(multi);
  }

  void run() {
    for (;;) {
      std::deque<std::function<void()>> batch;
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        batch.swap(tasks);
      }
      for (auto& task : batch) task();
      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &transfer);
        if (transfer) finished(*transfer, msg->data.result);
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  // --- transfer set-up -------------------------------------------------------------------------

  std::optional<std::string> start(Transfer& t) {
    if (!isAddressAllowed(t.currentUrl, allowed)) return refusedText(t.currentUrl);
    if (auto malformed = refuseMalformed(t.request)) return malformed;
    t.easy.reset(curl_easy_init());
    if (!t.easy) return "Request failed: out of memory";
    CURL* e = t.easy.get();
    curl_easy_setopt(e, CURLOPT_URL, t.currentUrl.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // every hop is checked against the allowlist here
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::openSocket);
    // Anything curl can decode from a remote peer; an uncompressed body from a loopback one.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, isLoopbackAddress(t.currentUrl) ? nullptr : "");
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

    const std::string& method = t.request.method;
    if (method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    bool hasContentType = false;
    curl_slist* list = nullptr;
    for (const auto& [name, value] : t.request.headers) {
      if (equalsIgnoreCase(name, "content-type")) hasContentType = true;
      // "Name;" is curl's way to send a header with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      list = curl_slist_append(list, line.c_str());
    }
    // A POST, PUT or PATCH without a body still says its length is zero, as browsers do: without a
    // length a server reads the body until the connection closes, and the answer never comes.
    static const std::string kNoBody;
    const bool sendsLength = method == "POST" || method == "PUT" || method == "PATCH";
    const std::string* body = t.request.body ? &*t.request.body : sendsLength ? &kNoBody : nullptr;
    if (body && method != "GET" && method != "HEAD") {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      // Send the body at once rather than waiting for "100 Continue", and add no form type of our own.
      list = curl_slist_append(list, "Expect:");
      if (!hasContentType) list = curl_slist_append(list, "Content-Type:");
    }
    t.headerList.reset(list);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

    t.status = 0;
    t.statusText.clear();
    t.headers.clear();
    t.redirectTarget.reset();
    if (curl_multi_add_handle(multi, e) != CURLM_OK) return "Request failed: could not start";
    return std::nullopt;
  }

  void forget(std::string id) {
    auto it = transfers.find(id);
    if (it == transfers.end()) return;
    detach(*it->second);
    transfers.erase(it);
  }

  void detach(Transfer& t) {
    if (t.easy) {
      curl_multi_remove_handle(multi, t.easy.get());
      t.easy.reset();
    }
    t.headerList.reset();
  }

  // --- curl callbacks (worker thread, inside curl_multi_perform) --------------------------------

  // Connections are close-on-exec from their first moment, so a program another thread starts
  // meanwhile (the browser, the watch agent) never holds one of the user's sessions open.
  static curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
    const NativeSocket socket = openUninheritedSocket(address->family, address->socktype, address->protocol);
    return socket == kNoSocket ? CURL_SOCKET_BAD : socket;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // "HTTP/1.1 404 Not Found" or "HTTP/2 200": a new response head begins.
      t.headers.clear();
      t.redirectTarget.reset();
      auto firstSpace = line.find(' ');
      const std::string rest = firstSpace == std::string_view::npos ? "" : trim(line.substr(firstSpace + 1));
      t.status = std::strtol(rest.c_str(), nullptr, 10);
      auto secondSpace = rest.find(' ');
      t.statusText =
          secondSpace == std::string::npos ? "" : trim(std::string_view(rest).substr(secondSpace + 1));
    } else if (trim(line).empty()) {
      t.owner->headEnded(t);
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return size * count;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (t.redirectTarget || !t.hasBody) return length;  // nobody will read it
    if (t.buffer.size() >= kMaxBuffered) {
      t.paused = true;
      return CURL_WRITEFUNC_PAUSE;  // curl hands this data over again once resumed
    }
    t.buffer.append(data, length);
    if (t.pendingRead) t.owner->deliverBuffered(t);
    return length;
  }

  void headEnded(Transfer& t) {
    if (t.status >= 100 && t.status < 200 && t.status != 101) return;  // informational: the real head follows
    if (isRedirectStatus(t.status)) {
      auto location = std::find_if(t.headers.begin(), t.headers.end(),
                                   [](const auto& h) { return equalsIgnoreCase(h.first, "location"); });
      if (location != t.headers.end()) {
        if (auto target = resolveAddress(t.currentUrl, location->second)) {
          t.redirectTarget = *target;
          return;  // followed in finished(), after this response's body has gone by
        }
      }
    }
    if (!t.pendingFetch) return;
    t.hasBody = !isNullBodyStatus(t.status) && t.request.method != "HEAD";
    t.headDelivered = true;
    HttpResponseHead head{t.id, t.status, t.statusText, t.currentUrl, t.headers, t.hasBody};
    auto callback = std::move(t.pendingFetch);
    t.pendingFetch = nullptr;
    callback(HttpOutcome<HttpResponseHead>::success(std::move(head)));
  }

  // --- completion, reads, cancellation (worker thread) ------------------------------------------

  void finished(Transfer& t, CURLcode result) {
    detach(t);
    if (result == CURLE_OK && t.redirectTarget) {
      followRedirect(t);
      return;
    }
    if (result != CURLE_OK) {
      fail(t, std::string("Request failed: ") + curl_easy_strerror(result));
      return;
    }
    t.bodyDone = true;
    if (t.pendingFetch) {  // a response with no blank line after its head; deliver what we have
      t.redirectTarget.reset();
      headEnded(t);
    }
    if (t.pendingRead) deliverBuffered(t);
  }

  void followRedirect(Transfer& t) {
    const std::string target = *t.redirectTarget;
    if (++t.redirects > kMaxRedirects) {
      fail(t, "Request failed: too many redirects");
      return;
    }
    // Browsers turn a 303 (and a POST answered with 301/302) into a GET without a body.
    const bool toGet = (t.status == 303 && t.request.method != "HEAD") ||
                       ((t.status == 301 || t.status == 302) && t.request.method == "POST");
    if (toGet) {
      t.request.method = "GET";
      t.request.body.reset();
      std::erase_if(t.request.headers, [](const auto& h) {
        return equalsIgnoreCase(h.first, "content-type") || equalsIgnoreCase(h.first, "content-length");
      });
    }
    // Credentials were meant for the origin that was asked, not for wherever it sends us.
    if (!sameOrigin(t.currentUrl, target)) {
      std::erase_if(t.request.headers, [](const auto& h) {
        return equalsIgnoreCase(h.first, "authorization") || equalsIgnoreCase(h.first, "cookie") ||
               equalsIgnoreCase(h.first, "proxy-authorization");
      });
    }
    t.currentUrl = target;
    if (auto error = start(t)) fail(t, *error);
  }

  void fail(Transfer& t, std::string error) {
    detach(t);
    t.failure = error;
    if (t.pendingFetch) {
      auto callback = std::move(t.pendingFetch);
      t.pendingFetch = nullptr;
      callback(HttpOutcome<HttpResponseHead>::failure(error));
    }
    if (t.pendingRead) {
      auto callback = std::move(t.pendingRead);
      t.pendingRead = nullptr;
      callback(HttpOutcome<BodyChunk>::failure(error));
    }
    // Without a delivered head nobody holds the id: forget the transfer now.
    if (!t.headDelivered) forget(t.id);
  }

  // Answers the pending read from the buffer, or with the end of the body. Does nothing while the
  // transfer still runs and has nothing buffered.
  void deliverBuffered(Transfer& t) {
    if (!t.pendingRead) return;
    BodyChunk chunk;
    if (!t.buffer.empty()) {
      chunk.bytes.swap(t.buffer);
    } else if (t.bodyDone || !t.hasBody) {
      chunk.done = true;
    } else {
      return;
    }
    auto callback = std::move(t.pendingRead);
    t.pendingRead = nullptr;
    const std::string id = t.id;
    if (chunk.done) forget(id);  // t is gone after this line
    callback(HttpOutcome<BodyChunk>::success(std::move(chunk)));
  }

  void read(const std::string& id, ReadCallback done) {
    auto it = transfers.find(id);
    if (it == transfers.end()) {
      done(HttpOutcome<BodyChunk>::failure("Unknown request"));
      return;
    }
    Transfer& t = *it->second;
    if (t.failure) {
      std::string error = *t.failure;
      forget(id);
      done(HttpOutcome<BodyChunk>::failure(std::move(error)));
      return;
    }
    if (t.pendingFetch || t.pendingRead) {
      done(HttpOutcome<BodyChunk>::failure("Request failed: a read is already pending"));
      return;
    }
    t.pendingRead = std::move(done);
    if (t.paused && t.easy) {
      // Take what is buffered first: resuming may feed the write callback right away.
      deliverBuffered(t);
      t.paused = false;
      curl_easy_pause(t.easy.get(), CURLPAUSE_CONT);
      return;
    }
    deliverBuffered(t);
  }

  void cancel(const std::string& id) {
    auto it = transfers.find(id);
    if (it == transfers.end()) return;
    Transfer& t = *it->second;
    fail(t, kRequestCancelled);
    // Keep a small tombstone so a later read of this id also reports the cancellation.
    if (transfers.count(id)) {
      t.buffer.clear();
      t.buffer.shrink_to_fit();
    }
  }

  void cancelAll() {
    std::vector<std::string> ids;
    for (const auto& [id, _] : transfers) ids.push_back(id);
    for (const auto& id : ids) cancel(id);
    for (const auto& id : ids) forget(id);
  }
};

HttpFacility::HttpFacility(std::vector<AllowedOrigin> allowed) : impl_(std::make_unique<Impl>()) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  impl_->allowed = std::move(allowed);
  impl_->multi = curl_multi_init();
  impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
}

HttpFacility::~HttpFacility() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  curl_multi_wakeup(impl_->multi);
  impl_->worker.join();
  // Tasks posted but never run still owe their callers an answer.
  for (auto& task : impl_->tasks) task();
  impl_->cancelAll();
  curl_multi_cleanup(impl_->multi);
}

void HttpFacility::fetch(std::string id, HttpRequest request, FetchCallback done) {
  auto* impl = impl_.get();
  impl->post([impl, id = std::move(id), request = std::move(request), done = std::move(done)]() mutable {
    if (impl->transfers.count(id)) {
      done(HttpOutcome<HttpResponseHead>::failure("Request failed: the request id is already in use"));
      return;
    }
    if (!request.bodyPieces.empty()) {
      std::size_t size = 0;
      for (const auto& piece : request.bodyPieces) size += piece.size();
      std::string joined;
      joined.reserve(size);
      for (const auto& piece : request.bodyPieces) joined += piece;
      request.body = std::move(joined);
      request.bodyPieces.clear();
    }
    auto transfer = std::make_unique<Impl::Transfer>();
    transfer->id = std::move(id);
    transfer->owner = impl;
    transfer->currentUrl = request.url;
    transfer->request = std::move(request);
    transfer->pendingFetch = std::move(done);
    Impl::Transfer& t = *transfer;
    impl->transfers.emplace(t.id, std::move(transfer));
    if (auto error = impl->start(t)) impl->fail(t, *error);
  });
}

void HttpFacility::read(std::string id, ReadCallback done) {
  auto* impl = impl_.get();
  impl->post(
      [impl, id = std::move(id), done = std::move(done)]() mutable { impl->read(id, std::move(done)); });
}

void HttpFacility::cancel(std::string id) {
  auto* impl = impl_.get();
  impl->post([impl, id = std::move(id)] { impl->cancel(id); });
}

void HttpFacility::cancelAll() {
  auto* impl = impl_.get();
  impl->post([impl] { impl->cancelAll(); });
}

}  // namespace tavrin::host

// The update's transfers through WinHTTP, asynchronously, so the calling thread waits in steps of a
// tenth of a second and notices a cancel promptly. The rules are those of the Linux form: every
// address, redirects included, is checked before it is asked; redirects are followed here one at a
// time; the size, the connection and the whole transfer are bounded.
#include <windows.h>
#include <winhttp.h>
#include <winsock2.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <vector>

#include "core/update_download.h"
#include "core/update_manifest.h"
#include "core/url_parts.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"

namespace tavrin::host {
namespace {

using Clock = std::chrono::steady_clock;

struct InternetDeleter {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetDeleter>;

bool isRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the last asynchronous step reported; written by WinHTTP's thread, read after `done` is set.
struct Exchange {
  UniqueHandle done{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  UniqueHandle closed{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  DWORD completed = 0;  // the WINHTTP_CALLBACK_STATUS_* of the finished step
  DWORD length = 0;     // READ_COMPLETE: how many bytes arrived
  DWORD error = 0;      // REQUEST_ERROR: the WinHTTP error
  std::vector<char> buffer = std::vector<char>(1 << 16);
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD infoLength) {
  auto* exchange = reinterpret_cast<Exchange*>(context);
  if (!exchange) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      ::SetEvent(exchange->closed.get());
      return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      exchange->error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      exchange->length = infoLength;
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      exchange->length = *static_cast<const DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    default:
      return;
  }
  exchange->completed = status;
  ::SetEvent(exchange->done.get());
}

// libcurl's words for the same failures, so both systems report alike.
std::string transferErrorText(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNREFUSED:
      return "Couldn't connect to server";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "Couldn't resolve host name";
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // how Wine reports a stalled receive
      return "Timeout was reached";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "SSL peer certificate or SSH remote key was not OK";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "Weird server reply";
    default:
      return "The update transfer failed (WinHTTP error " + std::to_string(error) + ")";
  }
}

struct Transfer {
  const TransferLimits* limits = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  std::string* text = nullptr;
  UpdateFile* file = nullptr;
  const DownloadEvents* events = nullptr;
  std::uint64_t received = 0;
  Clock::time_point deadline = Clock::time_point::max();
};

// One request on its own connection; its exchange must outlive the request handle's closing.
class Request {
 public:
  Request() : exchange_(std::make_unique<Exchange>()) {}
  ~Request() { close(); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  Status open(const std::string& url, const TransferLimits& limits) {
    const std::wstring wide = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
    if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
      return Status::failure("The update address could not be read: " + url);
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                          std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    // A fragment is the reader's, never sent.
    target = target.substr(0, target.find(L'#'));
    session_.reset(::WinHttpOpen(L"Tavrin", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session_) return Status::failure(transferErrorText(::GetLastError()));
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(session_.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
    const int connectMs = static_cast<int>(limits.connectSeconds * 1000);
    const int stallMs = static_cast<int>(limits.stalledSeconds * 1000);
    ::WinHttpSetTimeouts(session_.get(), connectMs, connectMs, stallMs, stallMs);
    connection_.reset(::WinHttpConnect(session_.get(), host.c_str(), parts.nPort, 0));
    if (!connection_) return Status::failure(transferErrorText(::GetLastError()));
    const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    request_ = ::WinHttpOpenRequest(connection_.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!request_) return Status::failure(transferErrorText(::GetLastError()));
    // The handle carries its exchange from the start, so even a request closed before it was sent
    // reports its closing there.
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(exchange_.get());
    ::WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context));
    // Redirects are ours to follow, so each address meets the rules before it is asked.
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    ::WinHttpSetOption(request_, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof(noRedirects));
    if (::WinHttpSetStatusCallback(request_, onStatus,
                                   WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                   0) == WINHTTP_INVALID_STATUS_CALLBACK)
      return Status::failure(transferErrorText(::GetLastError()));
    return succeeded();
  }

  // Starts a step with `start` and waits for it, looking at the cancel flag every tenth of a second.
  template <typename Start>
  Status step(Start start, DWORD expected, const Transfer& t) {
    ::ResetEvent(exchange_->done.get());
    exchange_->error = 0;
    if (!start()) return Status::failure(transferErrorText(::GetLastError()));
    for (;;) {
      if (t.cancelled->load()) return Status::failure(kTransferCancelled);
      if (Clock::now() > t.deadline) return Status::failure(transferErrorText(ERROR_WINHTTP_TIMEOUT));
      if (::WaitForSingleObject(exchange_->done.get(), 100) == WAIT_OBJECT_0) break;
    }
    if (exchange_->completed == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR || exchange_->completed != expected)
      return Status::failure(transferErrorText(exchange_->error));
    return succeeded();
  }

  Status sendAndReceive(const wchar_t* accept, const Transfer& t) {
    auto sent = step(
        [&] {
          return ::WinHttpSendRequest(request_, accept, static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0,
                                      0, reinterpret_cast<DWORD_PTR>(exchange_.get()));
        },
        WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, t);
    if (!sent) return sent;
    return step([&] { return ::WinHttpReceiveResponse(request_, nullptr); },
                WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE, t);
  }

  // The next piece of the body, empty at its end: what has arrived, never waiting for a full buffer,
  // so progress and the stall limit see every byte as it comes.
  Result<std::string_view> read(const Transfer& t) {
    using R = Result<std::string_view>;
    auto available = step([&] { return ::WinHttpQueryDataAvailable(request_, nullptr); },
                          WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE, t);
    if (!available) return R::failure(available.error());
    if (exchange_->length == 0) return success(std::string_view());
    const DWORD wanted = std::min<DWORD>(exchange_->length, static_cast<DWORD>(exchange_->buffer.size()));
    auto got = step([&] { return ::WinHttpReadData(request_, exchange_->buffer.data(), wanted, nullptr); },
                    WINHTTP_CALLBACK_STATUS_READ_COMPLETE, t);
    if (!got) return R::failure(got.error());
    return success(std::string_view(exchange_->buffer.data(), exchange_->length));
  }

  DWORD status() const {
    DWORD status = 0;
    DWORD size = sizeof(status);
    ::WinHttpQueryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    return status;
  }

  std::optional<std::string> header(DWORD which) const {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request_, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                          WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (!::WinHttpQueryHeaders(request_, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                               WINHTTP_NO_HEADER_INDEX))
      return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    return narrow(value);
  }

 private:
  // The exchange is freed only once WinHTTP has said it will not call back again; a closing that
  // never reports within a second leaves it allocated rather than risk a late callback into freed memory.
  void close() {
    if (!request_) return;
    ::WinHttpCloseHandle(std::exchange(request_, nullptr));
    if (::WaitForSingleObject(exchange_->closed.get(), 1000) != WAIT_OBJECT_0)
      static_cast<void>(exchange_.release());
  }

  Internet session_;
  Internet connection_;
  HINTERNET request_ = nullptr;
  std::unique_ptr<Exchange> exchange_;
};

// The first body bytes may come: the status is known, and so is the announced length.
Status begin(Request& request, Transfer& t) {
  const DWORD status = request.status();
  if (status < 200 || status > 299)
    return Status::failure("The server answered with status " + std::to_string(status));
  std::optional<std::uint64_t> length;
  if (auto announced = request.header(WINHTTP_QUERY_CONTENT_LENGTH)) {
    std::uint64_t value = 0;
    const char* end = announced->data() + announced->size();
    if (auto [at, error] = std::from_chars(announced->data(), end, value); error == std::errc() && at == end)
      length = value;
  }
  if (length && *length > t.limits->maxBytes) return Status::failure(kDownloadTooLarge);
  if (t.events && t.events->started) t.events->started(length);
  return succeeded();
}

Status receiveBody(Request& request, Transfer& t) {
  for (;;) {
    auto piece = request.read(t);
    if (!piece) return Status::failure(piece.error());
    if (piece.value().empty()) return succeeded();
    const std::string_view bytes = piece.value();
    if (t.received + bytes.size() > t.limits->maxBytes) return Status::failure(kDownloadTooLarge);
    t.received += bytes.size();
    if (t.text) {
      t.text->append(bytes);
      continue;
    }
    if (!t.file->append(bytes.data(), bytes.size()))
      return Status::failure("The update could not be written: " + std::to_string(::GetLastError()));
    if (t.events && t.events->progress) t.events->progress(bytes.size());
  }
}

constexpr int kMaxRedirects = 10;

Status perform(std::string url, Transfer& t, const wchar_t* accept) {
  if (t.limits->totalSeconds > 0) t.deadline = Clock::now() + std::chrono::seconds(t.limits->totalSeconds);
  for (int hop = 0;; ++hop) {
    if (!isPermittedManifestAddress(url, t.limits->allowLoopbackHttp))
      return Status::failure("The update address must use a secure protocol: " + url);
    Request request;
    if (auto opened = request.open(url, *t.limits); !opened) return opened;
    if (auto answered = request.sendAndReceive(accept, t); !answered) return answered;
    const DWORD status = request.status();
    if (isRedirect(status)) {
      auto location = request.header(WINHTTP_QUERY_LOCATION);
      auto next = location ? resolveAddress(url, *location) : std::nullopt;
      if (!next) return Status::failure("The server answered with status " + std::to_string(status));
      if (hop + 1 >= kMaxRedirects) return Status::failure("The update address redirects too often");
      url = *next;
      continue;
    }
    if (auto begun = begin(request, t); !begun) return begun;
    return receiveBody(request, t);
  }
}

}  // namespace

Result<std::string> fetchText(const std::string& url, const TransferLimits& limits,
                              const std::atomic<bool>& cancelled) {
  std::string body;
  Transfer t{&limits, &cancelled, &body, nullptr, nullptr};
  auto done = perform(url, t, L"Accept: application/json");
  if (!done) return Result<std::string>::failure(done.error());
  return success(std::move(body));
}

Status downloadToFile(const std::string& url, UpdateFile& file, const TransferLimits& limits,
                      const DownloadEvents& events, const std::atomic<bool>& cancelled) {
  Transfer t{&limits, &cancelled, nullptr, &file, &events};
  return perform(url, t, L"Accept: application/octet-stream");
}

}  // namespace tavrin::host

/*
 * Catches one browser redirect on a loopback port and turns its query into JSON. The capture
 * registers a wake signal, binds the port, opens the authorize address, then polls until a
 * connection arrives, the deadline passes or the signal is raised. The request is read once,
 * answered with a fixed page, and narrowed from first line to target to query for the result.
 * Registrations and cancel share one mutex-guarded list, through which another thread ends the
 * wait.
 */
#include "core/login_capture.h"

#include <cerrno>
#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "platform/default_handler.h"
#include "platform/loopback_listener.h"
#include "platform/os_error.h"

namespace tavrin::host {
namespace {

using Clock = std::chrono::steady_clock;
using Answer = Result<std::string>;

constexpr std::size_t kRequestBufferSize = 4096;
// After answering, how long the browser may take to finish sending before the connection closes.
constexpr std::chrono::milliseconds kLinger(500);

Answer bindFailure(const ListenFailure& failure) {
  return Answer::failure("Could not bind " + failure.address + " for the login callback: " + failure.reason);
}

Result<LoopbackConnection> acceptCallback(LoopbackListener& listener, const CaptureOptions& options,
                                          const WakeSignal* cancelled) {
  using R = Result<LoopbackConnection>;
  // The steady clock keeps wall-clock changes from moving the deadline. It is checked before each
  // accept, so the last wait may run past it by about one polling interval.
  const Clock::time_point deadline = Clock::now() + options.waitLimit;
  for (;;) {
    if (Clock::now() > deadline) return R::failure("Timed out waiting for the login callback.");
    // Waits one polling interval, ending early when a connection arrives.
    auto accepted = listener.accept(options.pollInterval, cancelled);
    if (!accepted) return R::failure("Login callback accept failed: " + accepted.error());
    if (accepted.value().waited == LoopbackListener::Waited::Woken) return R::failure(kSignInCancelled);
    if (accepted.value().connection) return success(std::move(*accepted.value().connection));
  }
}

std::string callbackResponse() {
  std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                         std::to_string(kCallbackPage.size()) + "\r\nConnection: close\r\n\r\n";
  response.append(kCallbackPage);
  return response;
}

}  // namespace

CaptureCanceller::Registration::Registration(CaptureCanceller& owner, std::shared_ptr<WakeSignal> signal)
    : owner_(owner), signal_(std::move(signal)) {
  std::lock_guard lock(owner_.mutex_);
  owner_.waiting_.push_back(signal_);
}

CaptureCanceller::Registration::~Registration() {
  {
    std::lock_guard lock(owner_.mutex_);
    std::erase(owner_.waiting_, signal_);
  }
  owner_.ended_.notify_all();
}

// The mutex is held while the signals are raised, but wait_for lets go of it, so the captures can
// remove themselves from the list. With a zero wait the list is checked once and the call returns.
void CaptureCanceller::cancel(std::chrono::milliseconds waitForEnd) {
  std::unique_lock lock(mutex_);
  for (const auto& signal : waiting_) signal->raise();
  ended_.wait_for(lock, waitForEnd, [this] { return waiting_.empty(); });
}

std::optional<std::string_view> queryParam(std::string_view query, std::string_view name) {
  for (;;) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    std::size_t equals = piece.find('=');
    std::string_view key = piece.substr(0, equals);
    // For "code=a&code=b&x", code gives "a" and x gives an empty value, because without "=" the
    // whole piece is the key.
    if (key == name) return equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::string_view requestTarget(std::string_view request) {
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto words = splitWhiteSpace(line);
  // "GET /cb?code=a HTTP/1.1" splits into three words and the second is the target; a line with
  // fewer than two words has none.
  return words.size() >= 2 ? words[1] : std::string_view();
}

std::string_view targetQuery(std::string_view target) {
  std::size_t question = target.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = target.substr(question + 1);
  return query.substr(0, query.find('?'));
}

Result<std::string> interpretCallbackTarget(std::string_view target) {
  std::string_view query = targetQuery(target);
  // An error parameter wins over a code. A missing state, unlike a missing code, is no failure:
  // "?code=a" gives {"code":"a","state":""}.
  if (auto error = queryParam(query, "error")) return Answer::failure("Login failed: " + std::string(*error));
  auto code = queryParam(query, "code");
  if (!code) return Answer::failure("Login callback missing the authorization code");
  // ordered_json keeps "code" before "state"; dump escapes whatever JSON does not allow raw.
  nlohmann::ordered_json answer;
  answer["code"] = std::string(*code);
  answer["state"] = std::string(queryParam(query, "state").value_or(std::string_view()));
  return success(answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

Result<std::string> captureLoginCallback(const std::string& authorizeUrl, const CaptureOptions& options,
                                         CaptureCanceller* canceller) {
  auto cancelled = std::make_shared<WakeSignal>();
  // errno is read at once, before another call can overwrite it.
  if (!cancelled->valid()) return Answer::failure(osErrorText(errno));
  // Registered before the port is taken and released after it is freed, so a cancel that returns
  // leaves the port free.
  std::optional<CaptureCanceller::Registration> registration;
  if (canceller) registration.emplace(*canceller, cancelled);

  // Declared after the registration and so destroyed before it: on each return path the port
  // closes first and a waiting cancel is notified afterwards.
  auto listener = LoopbackListener::listen(options.port, {LoopbackFamily::IPv4, LoopbackFamily::IPv6});
  if (!listener) return bindFailure(listener.error());

  // Opened once the port is bound, so a fast redirect finds a listener.
  if (options.openAddress) {
    options.openAddress(authorizeUrl);
  } else {
    (void)openWithDefaultHandler(authorizeUrl);
  }

  auto connection = acceptCallback(listener.value(), options, cancelled.get());
  if (!connection) return Answer::failure(connection.error());
  std::string request =
      decodeUtf8Lossy(connection.value().readOnce(kRequestBufferSize, options.firstBytesWait));
  connection.value().sendAll(callbackResponse());
  connection.value().finish(kLinger);
  return interpretCallbackTarget(requestTarget(request));
}

}  // namespace tavrin::host

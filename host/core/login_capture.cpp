#include "core/login_capture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "platform/default_handler.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tavrin::host {
namespace {

using Clock = std::chrono::steady_clock;
using Answer = Result<std::string>;

constexpr std::size_t kRequestBufferSize = 4096;
// After answering, how long the browser may take to finish sending before the connection closes.
constexpr int kLingerMilliseconds = 500;

int millisecondsOf(std::chrono::milliseconds duration) {
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, duration.count()));
}

Result<UniqueFd> bindListener(std::uint16_t port) {
  auto failed = [port](int error) {
    return Result<UniqueFd>::failure("Could not bind 127.0.0.1:" + std::to_string(port) +
                                     " for the login callback: " + osErrorText(error));
  };
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return failed(errno);
  // Lets a new capture bind while an earlier capture's connection lingers in TIME_WAIT; a live
  // listener on the port still makes bind fail.
  int on = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return failed(errno);
  if (::listen(listener.get(), SOMAXCONN) != 0) return failed(errno);
  return listener;
}

Result<UniqueFd> acceptCallback(int listener, const CaptureOptions& options) {
  using R = Result<UniqueFd>;
  Clock::time_point deadline = Clock::now() + options.waitLimit;
  for (;;) {
    if (Clock::now() > deadline) return R::failure("Timed out waiting for the login callback.");
    int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) return UniqueFd(connection);
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return R::failure("Login callback accept failed: " + osErrorText(errno));
    }
    // Waits one polling interval, ending early when a connection arrives.
    pollfd ready{listener, POLLIN, 0};
    ::poll(&ready, 1, millisecondsOf(options.pollInterval));
  }
}

// One read, after waiting a bounded time for the first bytes; a failed read counts as nothing read.
std::string readRequest(int connection, std::chrono::milliseconds firstBytesWait) {
  pollfd ready{connection, POLLIN, 0};
  int polled;
  do {
    polled = ::poll(&ready, 1, millisecondsOf(firstBytesWait));
  } while (polled < 0 && errno == EINTR);
  if (polled <= 0) return {};
  char buffer[kRequestBufferSize] = {};
  ssize_t got;
  do {
    got = ::recv(connection, buffer, sizeof buffer, 0);
  } while (got < 0 && errno == EINTR);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

void sendPage(int connection) {
  std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                         std::to_string(kCallbackPage.size()) + "\r\nConnection: close\r\n\r\n";
  response.append(kCallbackPage);
  std::string_view rest = response;
  while (!rest.empty()) {
    // MSG_NOSIGNAL: a browser that already hung up must not kill the host with SIGPIPE.
    ssize_t sent = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Closing a socket with unread input makes the kernel reset the connection, which can throw away
// the page before the browser shows it. So: signal the end of the answer, then read off whatever the
// browser still sends, for a short while, before the socket closes.
void finishConnection(int connection) {
  ::shutdown(connection, SHUT_WR);
  Clock::time_point until = Clock::now() + std::chrono::milliseconds(kLingerMilliseconds);
  char sink[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return;
    pollfd ready{connection, POLLIN, 0};
    if (::poll(&ready, 1, millisecondsOf(left)) <= 0) return;
    if (::recv(connection, sink, sizeof sink, 0) <= 0) return;
  }
}

}  // namespace

std::optional<std::string_view> queryParam(std::string_view query, std::string_view name) {
  for (;;) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    std::size_t equals = piece.find('=');
    std::string_view key = piece.substr(0, equals);
    if (key == name) return equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::string_view requestTarget(std::string_view request) {
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto words = splitWhiteSpace(line);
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
  if (auto error = queryParam(query, "error")) return Answer::failure("Login failed: " + std::string(*error));
  auto code = queryParam(query, "code");
  if (!code) return Answer::failure("Login callback missing the authorization code");
  // ordered_json keeps "code" before "state"; dump escapes whatever JSON does not allow raw.
  nlohmann::ordered_json answer;
  answer["code"] = std::string(*code);
  answer["state"] = std::string(queryParam(query, "state").value_or(std::string_view()));
  return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::string> captureLoginCallback(const std::string& authorizeUrl, const CaptureOptions& options) {
  auto listener = bindListener(options.port);
  if (!listener) return Answer::failure(listener.error());
  int flags = ::fcntl(listener.value().get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.value().get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return Answer::failure(osErrorText(errno));
  }

  if (options.openAddress) {
    options.openAddress(authorizeUrl);
  } else {
    (void)openWithDefaultHandler(authorizeUrl);
  }

  auto connection = acceptCallback(listener.value().get(), options);
  if (!connection) return Answer::failure(connection.error());
  std::string request = decodeUtf8Lossy(readRequest(connection.value().get(), options.firstBytesWait));
  sendPage(connection.value().get());
  finishConnection(connection.value().get());
  return interpretCallbackTarget(requestTarget(request));
}

}  // namespace tavrin::host

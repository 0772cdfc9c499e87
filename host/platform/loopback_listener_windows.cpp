/*
 * Opens Winsock sockets bound to loopback and moves bytes over the connections they accept.
 * Listening sockets are non-blocking, and accepted ones take that mode over, so calls answer
 * WSAEWOULDBLOCK instead of hanging and waitFor or an event does the waiting with a time limit.
 * listen gathers the bound sockets; accept first polls them, then sleeps until something arrives,
 * leaving the next call to take it. On a connection, finish comes last, since it ends the sending
 * side.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// windows.h after winsock2.h, or it drags in the old Winsock.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/loopback_listener.h"
#include "platform/windows/error_text.h"
#include "platform/windows/loopback_socket.h"

namespace tavrin::host {
namespace {

using Clock = std::chrono::steady_clock;

// Winsock must be started once per process before any socket call; it stays up until exit.
void ensureWinsock() {
  // A function-local static runs its initializer once, even when several threads arrive together.
  // A failed start is not reported here; it shows as the error of the next socket call.
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

// Keeps a duration within 0 to 2^30 ms (about 12 days): -5 becomes 0, because WSAPoll takes a
// negative timeout as "wait forever", and a huge count cannot overflow the int.
int millisecondsOf(std::chrono::milliseconds duration) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(duration.count(), 0, 1 << 30));
}

// Only a missing IPv6 loopback is forgiven; the same codes for IPv4 still fail listen.
bool meansNoLoopback(LoopbackFamily family, int error) {
  return family == LoopbackFamily::IPv6 && (error == WSAEAFNOSUPPORT || error == WSAEADDRNOTAVAIL);
}

// Waits until the socket is ready for `events` or the time is up; false when it is not ready.
bool waitFor(NativeSocket socket, short events, std::chrono::milliseconds wait) {
  WSAPOLLFD watched{static_cast<SOCKET>(socket), events, 0};
  // A hang-up or socket error also counts as ready, so the caller's next recv or send reports it.
  return ::WSAPoll(&watched, 1, millisecondsOf(wait)) > 0;
}

}  // namespace

// Answers either a listening, non-blocking socket with error 0, or an empty socket with the
// Winsock code of the step that failed.
BoundLoopbackSocket bindLoopbackSocket(LoopbackFamily family, std::uint16_t port) {
  const int domain = family == LoopbackFamily::IPv4 ? AF_INET : AF_INET6;
  UniqueSocket socket(openUninheritedSocket(domain, SOCK_STREAM, IPPROTO_TCP));
  if (!socket.valid()) return {{}, ::WSAGetLastError()};
  // Windows' SO_REUSEADDR would let another program take over a port in use; exclusive use makes a
  // held port fail the bind, as on Linux.
  BOOL on = TRUE;
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0)
    return {{}, ::WSAGetLastError()};
  int bound;
  if (family == LoopbackFamily::IPv4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    bound = ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    // Keeps the IPv6 socket off IPv4 traffic, which has its own socket on the same port.
    DWORD only = 1;
    ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = ::htons(port);
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  u_long nonBlocking = 1;
  // The chain stops at the first failing call, so the error read below belongs to that call.
  if (bound != 0 || ::listen(socket.get(), SOMAXCONN) != 0 ||
      ::ioctlsocket(socket.get(), FIONBIO, &nonBlocking) != 0) {
    return {{}, ::WSAGetLastError()};
  }
  return {std::move(socket), 0};
}

void closeNativeSocket(NativeSocket socket) {
  ::closesocket(static_cast<SOCKET>(socket));
}

NativeSocket openUninheritedSocket(int family, int type, int protocol) {
  ensureWinsock();
  // A refusal returns INVALID_SOCKET, the same value as kNoSocket, so UniqueSocket::valid() is
  // false for it.
  return ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

std::string loopbackAddressText(LoopbackFamily family, std::uint16_t port) {
  return (family == LoopbackFamily::IPv4 ? "127.0.0.1:" : "[::1]:") + std::to_string(port);
}

// Makes a single recv, so the answer may be only part of what the peer is sending; the caller must
// call again for more.
std::string LoopbackConnection::readOnce(std::size_t limit, std::chrono::milliseconds firstBytesWait) {
  if (!waitFor(socket_.get(), POLLRDNORM, firstBytesWait)) return {};
  std::string buffer(limit, '\0');
  const int got =
      ::recv(socket_.get(), buffer.data(), static_cast<int>(std::min<std::size_t>(limit, 1 << 30)), 0);
  // Both 0 (the peer closed) and SOCKET_ERROR shrink the buffer to empty.
  buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return buffer;
}

void LoopbackConnection::sendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const int sent = ::send(socket_.get(), bytes.data(),
                            static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)), 0);
    if (sent == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
      // The five seconds start anew at each stall: a slow peer that keeps reading gets everything,
      // one that stops reading is given up.
      if (!waitFor(socket_.get(), POLLWRNORM, std::chrono::seconds(5))) return;
      continue;
    }
    if (sent <= 0) return;
    // The kernel may take less than offered: of 10000 bytes with 4096 taken, the loop goes on with
    // the last 5904.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void LoopbackConnection::finish(std::chrono::milliseconds linger) {
  ::shutdown(socket_.get(), SD_SEND);
  // One fixed deadline for the whole loop, so a peer that keeps trickling bytes cannot stretch the
  // linger.
  const Clock::time_point until = Clock::now() + linger;
  char sink[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    // The cast drops fractions, so less than a millisecond left counts as time up.
    if (left.count() <= 0 || !waitFor(socket_.get(), POLLRDNORM, left)) return;
    const int got = ::recv(socket_.get(), sink, sizeof sink, 0);
    if (got == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) continue;
    if (got <= 0) return;
  }
}

Result<LoopbackListener, ListenFailure> LoopbackListener::listen(
    std::uint16_t port, const std::vector<LoopbackFamily>& families) {
  using R = Result<LoopbackListener, ListenFailure>;
  ensureWinsock();
  LoopbackListener listener;
  // sockets_ and families_ grow together, so a skipped IPv6 appears in neither. On a failure the
  // listener goes out of scope and closes the sockets already bound.
  for (LoopbackFamily family : families) {
    BoundLoopbackSocket bound = bindLoopbackSocket(family, port);
    if (bound.socket.valid()) {
      listener.sockets_.push_back(std::move(bound.socket));
      listener.families_.push_back(family);
    } else if (!meansNoLoopback(family, bound.error)) {
      return R::failure(
          {loopbackAddressText(family, port), windowsErrorText(static_cast<unsigned long>(bound.error))});
    }
  }
  return listener;
}

Result<LoopbackListener::Accepted> LoopbackListener::accept(std::chrono::milliseconds wait,
                                                            const WakeSignal* wake) {
  using R = Result<Accepted>;
  // Sockets are tried in the order asked, so when several have a connection waiting, the earliest
  // family goes first.
  for (const UniqueSocket& socket : sockets_) {
    for (;;) {
      SOCKET connection = ::accept(socket.get(), nullptr, nullptr);
      if (connection != INVALID_SOCKET)
        return Accepted{Waited::Connection, LoopbackConnection(UniqueSocket(connection))};
      const int error = ::WSAGetLastError();
      // The peer gave up while queued, or the call was interrupted; the next in the queue may
      // still be good.
      if (error == WSAECONNRESET || error == WSAEINTR) continue;
      if (error == WSAEWOULDBLOCK) break;
      return R::failure(windowsErrorText(static_cast<unsigned long>(error)));
    }
  }
  // One event per listening socket, set when a connection waits, plus the wake signal's own event.
  std::vector<WSAEVENT> events;
  std::optional<std::string> failed;
  for (const UniqueSocket& socket : sockets_) {
    WSAEVENT event = ::WSACreateEvent();
    if (event == WSA_INVALID_EVENT) {
      failed = windowsErrorText(static_cast<unsigned long>(::WSAGetLastError()));
      break;
    }
    // Stored before it is tied to the socket, so the cleanup below closes it even if that step
    // fails.
    events.push_back(event);
    // A connection that arrived since the polling above sets the event at once, so it is not
    // missed.
    if (::WSAEventSelect(socket.get(), event, FD_ACCEPT) == SOCKET_ERROR) {
      failed = windowsErrorText(static_cast<unsigned long>(::WSAGetLastError()));
      break;
    }
  }
  if (!failed) {
    std::vector<HANDLE> waited(events.begin(), events.end());
    if (wake != nullptr && wake->valid()) waited.push_back(reinterpret_cast<HANDLE>(wake->waitable()));
    // With neither sockets nor a wake signal there is no handle to wait on, and
    // WaitForMultipleObjects rejects an empty list.
    if (waited.empty()) {
      ::Sleep(static_cast<DWORD>(millisecondsOf(wait)));
    } else if (::WaitForMultipleObjects(static_cast<DWORD>(waited.size()), waited.data(), FALSE,
                                        static_cast<DWORD>(millisecondsOf(wait))) == WAIT_FAILED) {
      // Answering "nothing yet" here would have the caller wait again at once, spinning.
      failed = lastWindowsErrorText();
    }
  }
  // events[i] belongs to sockets_[i]; after a failure there may be fewer events than sockets, so
  // the loop counts events.
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Dropping the association keeps accepted sockets free of it; the socket stays non-blocking.
    ::WSAEventSelect(sockets_[i].get(), nullptr, 0);
    ::WSACloseEvent(events[i]);
  }
  if (failed) return R::failure(*failed);
  // Asks the wake signal itself, whatever ended the wait. If a connection came too, Woken wins and
  // the connection stays queued for the next call.
  const bool woken = wake != nullptr && wake->valid() &&
                     ::WaitForSingleObject(reinterpret_cast<HANDLE>(wake->waitable()), 0) == WAIT_OBJECT_0;
  if (woken) return Accepted{Waited::Woken, std::nullopt};
  return Accepted{Waited::Nothing, std::nullopt};
}

}  // namespace tavrin::host

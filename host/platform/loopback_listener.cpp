/*
 * Serves plain TCP on the machine's own loopback addresses. listen binds one non-blocking socket
 * per address family on the same port, and accept hands out a waiting connection or polls once for
 * news. A connection is then meant to be read once, answered with sendAll and closed through
 * finish, so that the peer gets the whole answer. Waits are measured against a steady clock, so
 * changes to the system time do not affect them.
 */
#include "platform/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/os_error.h"

namespace tavrin::host {
namespace {

using Clock = std::chrono::steady_clock;

// poll takes an int and treats a negative value as forever, so a deadline missed by 3 ms must
// become 0, not -3. The upper bound, about 12 days, keeps long waits from overflowing.
int millisecondsOf(std::chrono::milliseconds duration) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(duration.count(), 0, 1 << 30));
}

// Polls, retrying when a signal interrupts; the result of the last poll.
int pollFor(pollfd* fds, nfds_t count, std::chrono::milliseconds wait) {
  // The deadline is fixed once, so repeated signals cannot stretch the wait.
  const Clock::time_point until = Clock::now() + wait;
  for (;;) {
    const int polled =
        ::poll(fds, count,
               millisecondsOf(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())));
    if (polled >= 0 || errno != EINTR) return polled;
  }
}

// Whether this failure means the machine has no such loopback address, rather than a fault.
bool meansNoLoopback(LoopbackFamily family, int error) {
  return family == LoopbackFamily::IPv6 && (error == EAFNOSUPPORT || error == EADDRNOTAVAIL);
}

// Holds either a valid socket and error 0, or an empty socket and the errno of the step that
// failed.
struct Bound {
  UniqueSocket socket;
  int error = 0;
};

Bound bindOne(LoopbackFamily family, std::uint16_t port) {
  const int domain = family == LoopbackFamily::IPv4 ? AF_INET : AF_INET6;
  // Non-blocking, so that accept can try every listener in turn without getting stuck on an idle
  // one.
  UniqueSocket socket(openUninheritedSocket(domain, SOCK_STREAM | SOCK_NONBLOCK, 0));
  if (!socket.valid()) return {{}, errno};
  // Lets a new listener bind while an earlier one's connection lingers in TIME_WAIT; a live
  // listener on the port still makes bind fail.
  int on = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int bound;
  if (family == LoopbackFamily::IPv4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  // errno is copied into the result before the socket's destructor closes the descriptor, which
  // could change it.
  if (bound != 0 || ::listen(socket.get(), SOMAXCONN) != 0) return {{}, errno};
  return {std::move(socket), 0};
}

}  // namespace

void closeNativeSocket(NativeSocket socket) {
  ::close(socket);
}

NativeSocket openUninheritedSocket(int family, int type, int protocol) {
  // Setting close-on-exec at creation leaves no moment in which a child started by another thread
  // could inherit the socket.
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

std::string loopbackAddressText(LoopbackFamily family, std::uint16_t port) {
  return (family == LoopbackFamily::IPv4 ? "127.0.0.1:" : "[::1]:") + std::to_string(port);
}

// Does a single recv, so a message that arrives in pieces yields only what is there at that time.
// With a limit of 8192 and 300 bytes waiting, the result is 300 bytes long. A timeout, an error
// and a peer that closed all give an empty string.
std::string LoopbackConnection::readOnce(std::size_t limit, std::chrono::milliseconds firstBytesWait) {
  pollfd ready{socket_.get(), POLLIN, 0};
  if (pollFor(&ready, 1, firstBytesWait) <= 0) return {};
  std::string buffer(limit, '\0');
  ssize_t got;
  do {
    got = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
  } while (got < 0 && errno == EINTR);
  buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return buffer;
}

// send may accept only part of the bytes, so the loop drops what was taken and goes on. It gives
// up silently when the peer is gone or the socket stays full for five seconds.
void LoopbackConnection::sendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that already hung up must not end the process with SIGPIPE.
    ssize_t sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno == EAGAIN) {
      pollfd ready{socket_.get(), POLLOUT, 0};
      if (pollFor(&ready, 1, std::chrono::seconds(5)) <= 0) return;
      continue;
    }
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Ends our side first so that the peer sees the end of the answer, then discards what it still
// sends until it closes or the linger time is up. Closing with unread input can make TCP reset the
// connection and lose the answer on its way.
void LoopbackConnection::finish(std::chrono::milliseconds linger) {
  ::shutdown(socket_.get(), SHUT_WR);
  const Clock::time_point until = Clock::now() + linger;
  char sink[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return;
    pollfd ready{socket_.get(), POLLIN, 0};
    if (pollFor(&ready, 1, left) <= 0) return;
    ssize_t got = ::recv(socket_.get(), sink, sizeof sink, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return;
  }
}

// An IPv6 loopback the machine lacks is skipped, so success can mean fewer sockets than families
// asked for, even none. Any other failure gives up the whole listener.
Result<LoopbackListener, ListenFailure> LoopbackListener::listen(
    std::uint16_t port, const std::vector<LoopbackFamily>& families) {
  using R = Result<LoopbackListener, ListenFailure>;
  LoopbackListener listener;
  for (LoopbackFamily family : families) {
    Bound bound = bindOne(family, port);
    if (bound.socket.valid()) {
      listener.sockets_.push_back(std::move(bound.socket));
      listener.families_.push_back(family);
    } else if (!meansNoLoopback(family, bound.error)) {
      return R::failure({loopbackAddressText(family, port), osErrorText(bound.error)});
    }
  }
  return success(std::move(listener));
}

// Connections already waiting are taken first, in the order of the families, and win over a wake
// signal. Otherwise it polls once and accepts nothing afterwards: a connection that ends the poll
// is reported as Nothing and picked up by the next call, so callers are expected to call again.
Result<LoopbackListener::Accepted> LoopbackListener::accept(std::chrono::milliseconds wait,
                                                            const WakeSignal* wake) {
  const int wakeFd = wake != nullptr && wake->valid() ? static_cast<int>(wake->waitable()) : -1;
  using R = Result<Accepted>;
  for (const UniqueSocket& socket : sockets_) {
    for (;;) {
      int connection = ::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0)
        return success(Accepted{Waited::Connection, LoopbackConnection(UniqueSocket(connection))});
      // ECONNABORTED means that the client left before it was accepted; the next one in the queue
      // may be fine.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return R::failure(osErrorText(errno));
    }
  }
  std::vector<pollfd> watched;
  for (const UniqueSocket& socket : sockets_) watched.push_back({socket.get(), POLLIN, 0});
  // The wake descriptor must be added last, since the check after the poll looks at back().
  if (wakeFd >= 0) watched.push_back({wakeFd, POLLIN, 0});
  pollFor(watched.data(), watched.size(), wait);
  if (wakeFd >= 0 && (watched.back().revents & POLLIN) != 0)
    return success(Accepted{Waited::Woken, std::nullopt});
  return success(Accepted{Waited::Nothing, std::nullopt});
}

}  // namespace tavrin::host

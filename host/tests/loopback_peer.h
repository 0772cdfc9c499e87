// The other end of the sign-in capture in tests: a browser connecting over loopback, or another
// program holding a port. Plain sockets, on Linux and on Windows alike.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// windows.h after winsock2.h.
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/loopback_listener.h"
#include "platform/native_socket.h"
#ifdef _WIN32
#include "platform/windows/error_text.h"
#endif

namespace tavrin::host::testing {

#ifdef _WIN32
using SocketLength = int;
#else
using SocketLength = socklen_t;
#endif

struct LoopbackAddress {
  sockaddr_storage storage{};
  SocketLength length = 0;
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

inline LoopbackAddress loopbackAddress(LoopbackFamily family, std::uint16_t port) {
  LoopbackAddress address;
  if (family == LoopbackFamily::IPv4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.length = sizeof(sockaddr_in);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    v6->sin6_addr = in6addr_loopback;
    address.length = sizeof(sockaddr_in6);
  }
  return address;
}

inline UniqueSocket openSocket(LoopbackFamily family) {
  return UniqueSocket(
      openUninheritedSocket(family == LoopbackFamily::IPv4 ? AF_INET : AF_INET6, SOCK_STREAM, 0));
}

// Whether a new socket can bind the loopback port of the family right now.
inline bool bindsNow(LoopbackFamily family, std::uint16_t port) {
  UniqueSocket probe = openSocket(family);
  LoopbackAddress address = loopbackAddress(family, port);
  return probe.valid() && ::bind(probe.get(), address.get(), address.length) == 0;
}

// A port nobody listens on right now (the capture binds with address reuse, so it can take it at once).
inline std::uint16_t freePort() {
  UniqueSocket probe = openSocket(LoopbackFamily::IPv4);
  LoopbackAddress address = loopbackAddress(LoopbackFamily::IPv4, 0);
  ::bind(probe.get(), address.get(), address.length);
  ::getsockname(probe.get(), address.get(), &address.length);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port);
}

// A socket bound to [::1]:port, listening; invalid where the machine has no IPv6 loopback.
inline UniqueSocket holdIPv6(std::uint16_t port) {
  UniqueSocket socket = openSocket(LoopbackFamily::IPv6);
  LoopbackAddress address = loopbackAddress(LoopbackFamily::IPv6, port);
  if (!socket.valid() || ::bind(socket.get(), address.get(), address.length) != 0 ||
      ::listen(socket.get(), 1) != 0) {
    return UniqueSocket();
  }
  return socket;
}

// A connected socket, or an invalid one when nobody answered.
inline UniqueSocket connectTo(LoopbackFamily family, std::uint16_t port) {
  UniqueSocket socket = openSocket(family);
  LoopbackAddress address = loopbackAddress(family, port);
  if (!socket.valid() || ::connect(socket.get(), address.get(), address.length) != 0) return UniqueSocket();
  return socket;
}

inline void sendText(const UniqueSocket& socket, std::string_view text) {
#ifdef _WIN32
  ::send(socket.get(), text.data(), static_cast<int>(text.size()), 0);
#else
  ::send(socket.get(), text.data(), text.size(), MSG_NOSIGNAL);
#endif
}

inline void endSending(const UniqueSocket& socket) {
#ifdef _WIN32
  ::shutdown(socket.get(), SD_SEND);
#else
  ::shutdown(socket.get(), SHUT_WR);
#endif
}

// Everything the peer sends until it closes.
inline std::string receiveAll(const UniqueSocket& socket) {
  std::string received;
  char chunk[1024];
  for (int got; (got = static_cast<int>(::recv(socket.get(), chunk, sizeof chunk, 0))) > 0;) {
    received.append(chunk, static_cast<std::size_t>(got));
  }
  return received;
}

// The reason a bind of a port in use fails with, in the system's words.
inline std::string addressInUseReason() {
#ifdef _WIN32
  return windowsErrorText(WSAEADDRINUSE);
#else
  return "Address already in use (os error 98)";
#endif
}

// How many descriptors (Linux) or handles (Windows) the process holds open.
inline std::size_t openDescriptors() {
#ifdef _WIN32
  DWORD count = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &count);
  return count;
#else
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
#endif
}

}  // namespace tavrin::host::testing

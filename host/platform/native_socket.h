// A socket as the system names it, and an owner that closes it on every path.
#pragma once

#include <cstdint>
#include <utility>

namespace tavrin::host {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;                         // Winsock's SOCKET
inline constexpr NativeSocket kNoSocket = ~NativeSocket{0};  // INVALID_SOCKET
#else
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
#endif

// These two are defined beside the loopback listener of each platform.
void closeNativeSocket(NativeSocket socket);
// A socket that programs started later never inherit, so a child (the browser, the watch agent) never
// holds a connection or a port of ours open; kNoSocket when the system refuses one.
NativeSocket openUninheritedSocket(int family, int type, int protocol);

class UniqueSocket {
 public:
  UniqueSocket() = default;
  explicit UniqueSocket(NativeSocket socket) : socket_(socket) {}
  UniqueSocket(UniqueSocket&& other) noexcept : socket_(std::exchange(other.socket_, kNoSocket)) {}
  UniqueSocket& operator=(UniqueSocket&& other) noexcept {
    if (this != &other) reset(std::exchange(other.socket_, kNoSocket));
    return *this;
  }
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;
  ~UniqueSocket() { reset(); }

  NativeSocket get() const { return socket_; }
  bool valid() const { return socket_ != kNoSocket; }
  void reset(NativeSocket socket = kNoSocket) {
    if (socket_ != kNoSocket) closeNativeSocket(socket_);
    socket_ = socket;
  }

 private:
  NativeSocket socket_ = kNoSocket;
};

}  // namespace tavrin::host

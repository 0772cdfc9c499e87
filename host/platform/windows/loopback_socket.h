// The listening socket behind each loopback address the sign-in capture listens on.
#pragma once

#include <cstdint>

#include "platform/loopback_listener.h"
#include "platform/native_socket.h"

namespace tavrin::host {

struct BoundLoopbackSocket {
  UniqueSocket socket;
  int error = 0;  // the Winsock error when there is no socket
};

// Binds and listens on the family's loopback address, non-blocking and not inherited by children.
// The port is held for exclusive use: otherwise Windows lets another program that asks to reuse the
// address bind over it and take its connections.
BoundLoopbackSocket bindLoopbackSocket(LoopbackFamily family, std::uint16_t port);

}  // namespace tavrin::host

// TCP on the loopback interface: a listener that waits for one connection at a time, and the
// accepted connection. The sign-in capture speaks HTTP over these; they know nothing of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native_socket.h"
#include "platform/result.h"
#include "platform/wake_signal.h"

namespace tavrin::host {

enum class LoopbackFamily { IPv4, IPv6 };

// "127.0.0.1:4747" or "[::1]:4747".
std::string loopbackAddressText(LoopbackFamily family, std::uint16_t port);

// Why listening failed: which address, and the system's text.
struct ListenFailure {
  std::string address;
  std::string reason;
};

class LoopbackConnection {
 public:
  explicit LoopbackConnection(UniqueSocket socket) : socket_(std::move(socket)) {}

  // One read of at most `limit` bytes, after waiting at most `firstBytesWait` for the first ones;
  // a failed read or a silent peer reads as nothing.
  std::string readOnce(std::size_t limit, std::chrono::milliseconds firstBytesWait);
  // Sends every byte while the peer listens; a peer that has gone is no failure.
  void sendAll(std::string_view bytes);
  // Closing a socket with unread input makes the kernel reset the connection, which can throw away
  // the answer before the peer reads it. So: end the answer, then read off whatever the peer still
  // sends for at most `linger`.
  void finish(std::chrono::milliseconds linger);

 private:
  UniqueSocket socket_;
};

class LoopbackListener {
 public:
  // Listens on the port of each family's loopback address. IPv6 is skipped where the machine has no
  // IPv6 loopback; any other failure (the port held by someone else, among others) fails the whole.
  static Result<LoopbackListener, ListenFailure> listen(std::uint16_t port,
                                                        const std::vector<LoopbackFamily>& families);

  enum class Waited { Connection, Nothing, Woken };
  struct Accepted {
    Waited waited = Waited::Nothing;
    std::optional<LoopbackConnection> connection;  // when waited is Connection
  };
  // Takes one waiting connection, else waits up to `wait` for one to arrive (without taking it),
  // ending early when `wake` (if given) is raised. Fails with the system's text when
  // accepting fails for another reason than that nobody is waiting.
  Result<Accepted> accept(std::chrono::milliseconds wait, const WakeSignal* wake = nullptr);

  // The addresses listened on, in the order asked.
  const std::vector<LoopbackFamily>& families() const { return families_; }

 private:
  std::vector<UniqueSocket> sockets_;
  std::vector<LoopbackFamily> families_;
};

}  // namespace tavrin::host

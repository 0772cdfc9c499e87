#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
// windows.h after winsock2.h, or it drags in the old Winsock.
#include <windows.h>

#include <thread>

#include "platform/loopback_listener.h"
#include "platform/wake_signal.h"
#include "platform/windows/loopback_socket.h"

namespace tavrin::host {
namespace {

using namespace std::chrono_literals;

// A port nobody listens on right now.
std::uint16_t freePort() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  EXPECT_TRUE(started);
  SOCKET probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::closesocket(probe);
  return ::ntohs(address.sin_port);
}

// Connects to the loopback address of the family and sends the text; true when it got through.
bool sendFrom(LoopbackFamily family, std::uint16_t port, const std::string& text) {
  const int domain = family == LoopbackFamily::IPv4 ? AF_INET : AF_INET6;
  SOCKET client = ::socket(domain, SOCK_STREAM, 0);
  int connected;
  if (family == LoopbackFamily::IPv4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = ::htons(port);
    address.sin6_addr = in6addr_loopback;
    connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  const bool sent = connected == 0 && ::send(client, text.data(), static_cast<int>(text.size()), 0) > 0;
  ::closesocket(client);
  return sent;
}

std::string acceptAndRead(LoopbackListener& listener) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto accepted = listener.accept(100ms);
    if (!accepted.ok()) return "<" + accepted.error() + ">";
    if (accepted.value().connection) return accepted.value().connection->readOnce(1024, 2s);
  }
  return "<nothing arrived>";
}

TEST(WindowsLoopback, ListensOnBothLoopbackAddresses) {
  const std::uint16_t port = freePort();
  auto listener = LoopbackListener::listen(port, {LoopbackFamily::IPv4, LoopbackFamily::IPv6});
  ASSERT_TRUE(listener.ok()) << listener.error().address << ": " << listener.error().reason;
  for (LoopbackFamily family : listener.value().families()) {
    const std::string greeting = "GET /callback from " + loopbackAddressText(family, port);
    ASSERT_TRUE(sendFrom(family, port, greeting)) << loopbackAddressText(family, port);
    EXPECT_EQ(acceptAndRead(listener.value()), greeting);
  }
}

TEST(WindowsLoopback, APortInUseFailsWithItsAddress) {
  const std::uint16_t port = freePort();
  auto first = LoopbackListener::listen(port, {LoopbackFamily::IPv4});
  ASSERT_TRUE(first.ok());
  auto second = LoopbackListener::listen(port, {LoopbackFamily::IPv4});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().address, "127.0.0.1:" + std::to_string(port));
  EXPECT_NE(second.error().reason.find("(os error"), std::string::npos) << second.error().reason;
}

// Windows lets a socket that asks to reuse an address bind over one that did not forbid it, and then
// hands it the connections: the sign-in's answer would go to another program. Wine does not let the
// second bind through either way, so the option is also read back from the socket.
TEST(WindowsLoopback, AnotherProgramCannotTakeTheListeningPort) {
  const std::uint16_t port = freePort();
  BoundLoopbackSocket listening = bindLoopbackSocket(LoopbackFamily::IPv4, port);
  ASSERT_TRUE(listening.socket.valid()) << listening.error;
  BOOL exclusive = FALSE;
  int length = sizeof exclusive;
  ASSERT_EQ(::getsockopt(listening.socket.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                         reinterpret_cast<char*>(&exclusive), &length),
            0);
  EXPECT_TRUE(exclusive) << "the port is not held for exclusive use";
  DWORD flags = 0;
  ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(listening.socket.get()), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << "a started agent would inherit the listening socket";

  SOCKET squatter = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(squatter, INVALID_SOCKET);
  const BOOL on = TRUE;
  ASSERT_EQ(::setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on),
            0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  const int bound = ::bind(squatter, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::closesocket(squatter);
  EXPECT_NE(bound, 0) << "a second socket took the port";
}

TEST(WindowsLoopback, AWaitEndsWhenWokenAndWhenTheTimeIsUp) {
  auto listener = LoopbackListener::listen(freePort(), {LoopbackFamily::IPv4});
  ASSERT_TRUE(listener.ok());
  auto quiet = listener.value().accept(50ms);
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(quiet.value().waited, LoopbackListener::Waited::Nothing);

  WakeSignal cancelled;
  ASSERT_TRUE(cancelled.valid());
  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    cancelled.raise();
  });
  // Long enough that only the signal can end it within the test's run.
  auto woken = listener.value().accept(60s, &cancelled);
  waker.join();
  ASSERT_TRUE(woken.ok());
  EXPECT_EQ(woken.value().waited, LoopbackListener::Waited::Woken);
}

}  // namespace
}  // namespace tavrin::host

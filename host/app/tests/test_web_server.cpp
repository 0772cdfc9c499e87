/*
 * Runs address texts through parseLoopbackAddress and compares the host and port, or expects
 * nullopt for a refusal.
 */
#include <gtest/gtest.h>

#include "app/web_server.h"

namespace tavrin::host {
namespace {

TEST(BrowserModeAddress, OnlyLoopbackAddressesWithAPortAreServed) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    int port;
  };
  for (const Case& c :
       {Case{"127.0.0.1:1430", "127.0.0.1", 1430}, Case{"127.3.2.1:80", "127.3.2.1", 80},
        Case{"localhost:0", "localhost", 0}, Case{"[::1]:1430", "::1", 1430},
        Case{"0.0.0.0:1430", nullptr, 0}, Case{"192.168.1.20:1430", nullptr, 0},
        Case{"example.com:80", nullptr, 0}, Case{"127.0.0.1", nullptr, 0}, Case{"127.0.0.1:", nullptr, 0},
        Case{"127.0.0.1:65536", nullptr, 0}, Case{"127.0.0.1:-1", nullptr, 0},
        Case{"127.0.0.1:80x", nullptr, 0}, Case{"[::]:1430", nullptr, 0}, Case{"", nullptr, 0}}) {
    SCOPED_TRACE(c.text);
    auto address = parseLoopbackAddress(c.text);
    if (!c.host) {
      EXPECT_FALSE(address.has_value());
      continue;
    }
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
  }
}

}  // namespace
}  // namespace tavrin::host

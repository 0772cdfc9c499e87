#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/http_allowlist.h"

namespace tavrin::host {
namespace {

std::vector<AllowedOrigin> localAndHosted() {
  return {*parseAllowedOrigin("http://127.0.0.1:3847"), *parseAllowedOrigin("https://api.tavrin.example/v1")};
}

struct AddressCase {
  const char* address;
  bool allowed;
};

class HttpAllowlist : public testing::TestWithParam<AddressCase> {};

TEST_P(HttpAllowlist, DecidesOnTheParsedAddress) {
  EXPECT_EQ(isAddressAllowed(GetParam().address, localAndHosted()), GetParam().allowed) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, HttpAllowlist,
    testing::Values(
        AddressCase{"http://127.0.0.1:3847/health", true},  //
        AddressCase{"http://127.0.0.1:3847", true},
        AddressCase{"http://127.0.0.1:3847/runs/r1/events?after_seq=3", true},
        AddressCase{"HTTP://127.0.0.1:3847/health", true},  // scheme case does not matter
        AddressCase{"https://api.tavrin.example/v1/me", true},
        AddressCase{"https://API.Tavrin.example/v1/me", true},
        AddressCase{"https://api.tavrin.example:443/v1/me", true},  // the default port, spelt out
        AddressCase{"https://api.tavrin.example/v1", true},
        AddressCase{"http://127.0.0.1:3848/health", false},   // another port
        AddressCase{"http://127.0.0.1/health", false},        // port 80
        AddressCase{"https://127.0.0.1:3847/health", false},  // another scheme
        AddressCase{"ftp://127.0.0.1:3847/health", false},
        AddressCase{"http://localhost:3847/health", false},         // another host name
        AddressCase{"http://127.0.0.1:3847@evil.example/", false},  // user info, host evil.example
        AddressCase{"http://127.0.0.1:3847.evil.example/", false},  // not a port at all
        AddressCase{"http://evil.example/http://127.0.0.1:3847/", false},
        AddressCase{"https://api.tavrin.example.evil.example/v1/me", false},
        AddressCase{"http://api.tavrin.example/v1/me", false},       // plain http to the hosted service
        AddressCase{"https://api.tavrin.example/v1evil/me", false},  // not under "/v1/"
        AddressCase{"https://api.tavrin.example/admin", false},
        AddressCase{"https://api.tavrin.example/v1/../admin", false},  // dot segments resolved first
        AddressCase{"/health", false},                                 // not an absolute address
        AddressCase{"", false}, AddressCase{"not an address", false}));

TEST(HttpAllowlistDefaults, WithoutAHostedAddressOnlyTheLocalServicePasses) {
  // The default build leaves the hosted service address empty.
  const auto origins = defaultAllowedOrigins();
  ASSERT_EQ(origins.size(), 1u);
  EXPECT_TRUE(isAddressAllowed("http://127.0.0.1:3847/health", origins));
  EXPECT_FALSE(isAddressAllowed("http://127.0.0.1:3848/health", origins));
  EXPECT_FALSE(isAddressAllowed("https://example.com/", origins));
}

TEST(HttpAllowlistDefaults, AHostedAddressThatIsNoHttpBaseFailsInsteadOfRefusingEverythingLater) {
  struct Case {
    const char* hosted;
    std::size_t origins;  // 0: a failure naming the address
  };
  for (const Case& c :
       {Case{"", 1}, Case{"https://api.tavrin.example/v1", 2}, Case{"http://10.0.0.2:8080", 2},
        Case{"api.tavrin.example", 0}, Case{"https://", 0}, Case{"ftp://files.tavrin.example/", 0},
        Case{"https://api.tavrin.example:99999/", 0}, Case{"not an address", 0}}) {
    SCOPED_TRACE(c.hosted);
    auto origins = allowedOriginsOf("http://127.0.0.1:3847", c.hosted);
    if (c.origins == 0) {
      ASSERT_FALSE(origins.ok());
      EXPECT_EQ(
          origins.error(),
          std::string("the hosted service address in the build settings is not an http or https address: ") +
              c.hosted);
    } else {
      ASSERT_TRUE(origins.ok()) << origins.error();
      EXPECT_EQ(origins.value().size(), c.origins);
    }
  }
}

TEST(ResolveAddress, RedirectTargetsResolveAgainstTheAddressTheyCameFrom) {
  struct Case {
    const char* base;
    const char* reference;
    const char* resolved;
  };
  for (const Case& c :
       {Case{"http://127.0.0.1:3847/a/b", "/next", "http://127.0.0.1:3847/next"},
        Case{"http://127.0.0.1:3847/a/b", "c?x=1", "http://127.0.0.1:3847/a/c?x=1"},
        Case{"http://127.0.0.1:3847/a/b", "//evil.example/x", "http://evil.example/x"},
        Case{"http://127.0.0.1:3847/a/b", "https://evil.example/", "https://evil.example/"}}) {
    SCOPED_TRACE(c.reference);
    auto resolved = resolveAddress(c.base, c.reference);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(*resolved, c.resolved);
  }
}

}  // namespace
}  // namespace tavrin::host

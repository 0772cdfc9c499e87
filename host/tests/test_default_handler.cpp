#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/default_handler.h"

namespace tavrin::host {
namespace {

TEST(DefaultHandler, HandsOverOnlyWebAndMailAddresses) {
  const std::vector<std::pair<std::string, bool>> table{
      {"https://tavrin.example/docs?a=1&b=2", true},
      {"http://127.0.0.1:3847/", true},
      {"HTTPS://TAVRIN.EXAMPLE/", true},
      {"mailto:support@tavrin.example", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"smb://server/share", false},
      {"-http://option.example/", false},
      {" https://leading.blank/", false},
      {"/relative/path", false},
      {"", false},
  };
  for (const auto& [address, openable] : table) {
    EXPECT_EQ(isOpenableAddress(address), openable) << address;
  }
  auto refused = openWithDefaultHandler("file:///etc/passwd");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Refusing to open an address that is not http, https or mailto");
}

// The app turns its web engine's compositing off through the environment; the user's browser, which
// may be built on the same engine, starts without that switch and with everything else.
TEST(DefaultHandler, HandlerEnvironmentLeavesOutTheEngineSwitch) {
  const char* environment[] = {"HOME=/home/someone", "WEBKIT_DISABLE_COMPOSITING_MODE=1", "DISPLAY=:1",
                               "WEBKIT_DISABLE_COMPOSITING_MODE_X=kept", nullptr};
  EXPECT_EQ(handlerEnvironment(environment),
            (std::vector<std::string>{"HOME=/home/someone", "DISPLAY=:1",
                                      "WEBKIT_DISABLE_COMPOSITING_MODE_X=kept"}));
  EXPECT_TRUE(handlerEnvironment(nullptr).empty());
}

}  // namespace
}  // namespace tavrin::host

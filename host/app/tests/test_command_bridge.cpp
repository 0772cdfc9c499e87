#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/command_bridge.h"

namespace tavrin::host {
namespace {

using nlohmann::json;

TEST(EncodeAnswer, CarriesAValueOrAnErrorTextAsJson) {
  EXPECT_EQ(json::parse(encodeAnswer(CommandResult::success("token"))), json({{"ok", "token"}}));
  EXPECT_EQ(json::parse(encodeAnswer(CommandResult::success(nullptr))), json({{"ok", nullptr}}));
  EXPECT_EQ(json::parse(encodeAnswer(CommandResult::success(false))), json({{"ok", false}}));
  EXPECT_EQ(json::parse(encodeAnswer(CommandResult::failure("Could not find home directory"))),
            json({{"error", "Could not find home directory"}}));
}

TEST(EncodeAnswer, InvalidUtf8NeitherThrowsNorBreaksTheJson) {
  const std::string bytes = "abc\xff\xfe def";
  const json answer = json::parse(encodeAnswer(CommandResult::failure(bytes)));
  EXPECT_EQ(answer["error"], "abc\xEF\xBF\xBD\xEF\xBF\xBD def");  // each bad byte becomes U+FFFD
}

TEST(HostEventScript, NamesAndPayloadsStayDataWhateverTheyHold) {
  const std::string prefix = "window.dispatchEvent(new CustomEvent('tavrin-host-event', { detail: ";
  const std::string suffix = " }));";
  for (const json& payload : {json(nullptr), json("'); alert(1); ('"), json("</script><script>x()</script>"),
                              json("line\u2028separator"), json({{"quote", "\"}))"}})}) {
    SCOPED_TRACE(payload.dump());
    const std::string script = hostEventScript("app-menu:open-settings\"'); evil(); ('", payload);
    ASSERT_TRUE(script.starts_with(prefix));
    ASSERT_TRUE(script.ends_with(suffix));
    // Everything between the fixed parts is one JSON object literal holding exactly the inputs.
    const std::string detail = script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
    const json parsed = json::parse(detail);
    EXPECT_EQ(parsed["event"], "app-menu:open-settings\"'); evil(); ('");
    EXPECT_EQ(parsed["payload"], payload);
  }
}

}  // namespace
}  // namespace tavrin::host

/*
 * Tests the text that crosses between host and page: answers encoded as JSON, host events wrapped
 * in a script, and page messages dispatched to a facility. The dispatch tests fill a facility
 * table, read the key out of the bridge's page script with keyOf, and send a JSON message carrying
 * a name and usually that key. Answered collects the reply. The facilities here answer or throw
 * inside the call, so the result can be checked as soon as dispatch returns.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/command_bridge.h"

namespace tavrin::host {
namespace {

using nlohmann::json;

TEST(EncodeAnswer, CarriesAValueOrAnErrorTextAsJson) {
  // Comparing parsed JSON leaves spacing and escaping free to change. A null value must still
  // appear under "ok", or the page could not tell an empty success from a missing answer.
  EXPECT_EQ(json::parse(encodeAnswer(CommandResult::success("token"))), json({{"ok", "token"}}));
  EXPECT_EQ(json::parse(encodeAnswer(CommandResult::success(nullptr))), json({{"ok", nullptr}}));
  EXPECT_EQ(json::parse(encodeAnswer(CommandResult::success(false))), json({{"ok", false}}));
  EXPECT_EQ(json::parse(encodeAnswer(CommandResult::failure("Could not find home directory"))),
            json({{"error", "Could not find home directory"}}));
}

TEST(EncodeAnswer, InvalidUtf8NeitherThrowsNorBreaksTheJson) {
  // 0xFF and 0xFE never occur in valid UTF-8, and nlohmann's dump throws on them by default. The
  // text around them has to survive.
  const std::string bytes = "abc\xff\xfe def";
  const json answer = json::parse(encodeAnswer(CommandResult::failure(bytes)));
  EXPECT_EQ(answer["error"], "abc\xEF\xBF\xBD\xEF\xBF\xBD def");  // each bad byte becomes U+FFFD
}

TEST(HostEventScript, NamesAndPayloadsStayDataWhateverTheyHold) {
  const std::string prefix = "window.dispatchEvent(new CustomEvent('tavrin-host-event', { detail: ";
  const std::string suffix = " }));";
  // The payloads try to close the string, the call or the script element. U+2028 is among them
  // because older JavaScript did not allow it unescaped in a string literal, although JSON does.
  for (const json& payload : {json(nullptr), json("'); alert(1); ('"), json("</script><script>x()</script>"),
                              json("line\u2028separator"), json({{"quote", "\"}))"}})}) {
    SCOPED_TRACE(payload.dump());
    const std::string script = hostEventScript("app-menu:open-settings\"'); evil(); ('", payload);
    // Asserted because the substr below subtracts both lengths and would cut in the wrong place if
    // either fixed part were absent.
    ASSERT_TRUE(script.starts_with(prefix));
    ASSERT_TRUE(script.ends_with(suffix));
    // Everything between the fixed parts is one JSON object literal holding exactly the inputs.
    const std::string detail = script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
    const json parsed = json::parse(detail);
    EXPECT_EQ(parsed["event"], "app-menu:open-settings\"'); evil(); ('");
    EXPECT_EQ(parsed["payload"], payload);
  }
}

// The key the bridge hands to the main frame's script, read the way that script carries it.
std::string keyOf(const CommandBridge& bridge) {
  const std::string script = bridge.pageScript();
  const std::string marker = "const key = '";
  const std::size_t start = script.find(marker) + marker.size();
  return script.substr(start, script.find('\'', start) - start);
}

// An empty result means that no reply came, which is different from a failure. The callback holds
// a pointer to this object, so the object must outlive it.
struct Answered {
  std::optional<CommandResult> result;
  Reply reply() {
    return [this](CommandResult r) { result = std::move(r); };
  }
};

TEST(CommandBridge, AnswersOnlyTheMainFrameOfTheApplicationsOwnPage) {
  // The page check and the facility capture these by reference, so one bridge can be asked under
  // changing conditions and its runs counted.
  bool pageIsOwn = true;
  int runs = 0;
  FacilityTable facilities;
  facilities["app:version"] = [&](const json&, Reply reply) {
    ++runs;
    reply(CommandResult::success("0.3.9"));
  };
  CommandBridge bridge(std::move(facilities), false, [&] { return pageIsOwn; });
  const std::string key = keyOf(bridge);
  // The guessed key below has this same length, so it has to be refused for its value and not for
  // its size.
  ASSERT_EQ(key.size(), 32u);

  struct Case {
    const char* name;
    std::string message;
    bool own;
    bool answered;
  };
  // The first row alone has both the right key and the application's own page. The last has the
  // key but the wrong page, the middle three the page but no valid key, so neither condition is
  // enough by itself.
  for (const Case& c : {
           Case{"MainFrame", json{{"name", "app:version"}, {"args", nullptr}, {"key", key}}.dump(), true,
                true},
           Case{"SubframeWithoutKey", json{{"name", "app:version"}, {"args", nullptr}}.dump(), true, false},
           Case{"GuessedKey", json{{"name", "app:version"}, {"key", std::string(32, '0')}}.dump(), true,
                false},
           Case{"KeyOfTheWrongType", json{{"name", "app:version"}, {"key", 1}}.dump(), true, false},
           Case{"PageThatIsNotOurs", json{{"name", "app:version"}, {"key", key}}.dump(), false, false},
       }) {
    SCOPED_TRACE(c.name);
    pageIsOwn = c.own;
    const int runsBefore = runs;
    Answered answered;
    bridge.dispatch(c.message, answered.reply());
    // A refused message must be answered too, or its sender would wait for ever.
    ASSERT_TRUE(answered.result.has_value());
    EXPECT_EQ(answered.result->ok(), c.answered);
    // The count shows that a refused message never reaches the facility, rather than having its
    // answer replaced afterwards.
    EXPECT_EQ(runs - runsBefore, c.answered ? 1 : 0);
    if (!c.answered) {
      EXPECT_EQ(answered.result->error(), kNotTheAppPage);
    }
  }
}

TEST(CommandBridge, AFacilityThatThrowsAnswersAFailure) {
  FacilityTable facilities;
  // Thrown before the reply is used, so the answer has to come from dispatch, which puts the
  // command's name in front of the exception's text.
  facilities["http:fetch"] = [](const json&, Reply) { throw std::out_of_range("bad argument"); };
  CommandBridge bridge(std::move(facilities), false, [] { return true; });
  Answered answered;
  bridge.dispatch(json{{"name", "http:fetch"}, {"key", keyOf(bridge)}}.dump(), answered.reply());
  ASSERT_TRUE(answered.result.has_value());
  EXPECT_FALSE(answered.result->ok());
  EXPECT_EQ(answered.result->error(), "Host command http:fetch failed: bad argument");
}

}  // namespace
}  // namespace tavrin::host

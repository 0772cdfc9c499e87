// The router as any window back end feeds it, with a port that has no window behind it.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/command_router.h"
#include "fake_window_port.h"
#include "loopback_peer.h"
#include "temporary_folder.h"

namespace tavrin::host {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::answerTo;
using testing::FakeWindowPort;
using testing::pageKey;
using testing::TemporaryFolder;

TEST(EncodeAnswer, CarriesAValueOrAnErrorTextAsJson) {
  EXPECT_EQ(json::parse(encodeAnswer(CommandResult::success("token"))), json({{"ok", "token"}}));
  // A success without a value still carries the key ok, so it differs from an error by its key and
  // not by its value.
  EXPECT_EQ(json::parse(encodeAnswer(CommandResult::success(nullptr))), json({{"ok", nullptr}}));
  EXPECT_EQ(json::parse(encodeAnswer(CommandResult::success(false))), json({{"ok", false}}));
  EXPECT_EQ(json::parse(encodeAnswer(CommandResult::failure("Could not find home directory"))),
            json({{"error", "Could not find home directory"}}));
}

TEST(EncodeAnswer, InvalidUtf8NeitherThrowsNorBreaksTheJson) {
  // The blank after \xfe also ends the hex escape; a letter d directly behind it would be read as
  // one more hex digit.
  const std::string bytes = "abc\xff\xfe def";
  // The JSON library's dump throws on invalid UTF-8 by default, so the encoder has to replace such
  // bytes for this line to get a text at all.
  const json answer = json::parse(encodeAnswer(CommandResult::failure(bytes)));
  EXPECT_EQ(answer["error"], "abc\xEF\xBF\xBD\xEF\xBF\xBD def");  // each bad byte becomes U+FFFD
}

TEST(HostEventScript, NamesAndPayloadsStayDataWhateverTheyHold) {
  const std::string prefix = "window.dispatchEvent(new CustomEvent('tavrin-host-event', { detail: ";
  const std::string suffix = " }));";
  // Apart from null, the payloads hold text that could close a quoted string, a script element, a
  // line or the surrounding call if it were pasted in raw.
  for (const json& payload : {json(nullptr), json("'); alert(1); ('"), json("</script><script>x()</script>"),
                              json("line\u2028separator"), json({{"quote", "\"}))"}})}) {
    SCOPED_TRACE(payload.dump());
    const std::string script = hostEventScript("app-menu:open-settings\"'); evil(); ('", payload);
    ASSERT_TRUE(script.starts_with(prefix));
    ASSERT_TRUE(script.ends_with(suffix));
    // Everything between the fixed parts is one JSON object literal holding exactly the inputs.
    const std::string detail = script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
    // The parser refuses trailing text, so this succeeds only if nothing from the name or the
    // payload has slipped out of the object.
    const json parsed = json::parse(detail);
    EXPECT_EQ(parsed["event"], "app-menu:open-settings\"'); evil(); ('");
    EXPECT_EQ(parsed["payload"], payload);
  }
}

TEST(PageScript, CarriesTheBackEndsPostAndAKeyOfItsOwn) {
  auto port = std::make_shared<FakeWindowPort>();
  CommandRouter first(port, {}, nullptr);
  CommandRouter second(port, {}, nullptr);
  const std::string script = first.pageScript("window.chrome.webview.post");
  EXPECT_NE(script.find("const post = (window.chrome.webview.post);"), std::string::npos);
  // The placeholder for the post expression must not survive anywhere in the script, since the
  // page would fail on it.
  EXPECT_EQ(script.find("@POST@"), std::string::npos);
  EXPECT_EQ(pageKey(first).size(), 32u);
  // Both routers share one port, so the difference between the keys has to come from the routers
  // themselves.
  EXPECT_NE(pageKey(first), pageKey(second));
}

// A router over a profile folder of its own, with one facility that counts its runs.
struct Routed {
  TemporaryFolder profile;
  std::shared_ptr<FakeWindowPort> port = std::make_shared<FakeWindowPort>();
  HostCommandContext commands{profile.lookup(),
                              [] { return Result<std::filesystem::path>::failure("none"); }};
  std::atomic<int> facilityRuns{0};
  // Declared last so that it is destroyed first: it holds a pointer to commands, and its facility
  // counts in facilityRuns through the captured this. An optional, because the facilities must be
  // filled before it can be built.
  std::optional<CommandRouter> router;

  explicit Routed(bool hostCommands = true) {
    testing::writeBytes(profile.path() / ".tavrin" / "auth-token", "tok");
    Facilities facilities;
    facilities.commands["app:version"] = [this](const json&, Reply reply) {
      ++facilityRuns;
      reply(CommandResult::success("0.3.9"));
    };
    // Throws instead of replying, which leaves it to the router to turn the exception into an
    // answer.
    facilities.commands["http:fetch"] = [](const json&, Reply) { throw std::out_of_range("bad argument"); };
    // A null pointer stands for a router without host commands; facilities work either way.
    router.emplace(port, std::move(facilities), hostCommands ? &commands : nullptr);
  }
  std::string key() const { return pageKey(*router); }
  // A missing answer becomes a plain JSON string, so the comparison in the test fails with
  // readable text instead of reading an empty optional.
  json ask(const std::string& message) {
    auto text = answerTo(*router, *port, message);
    return text ? json::parse(*text) : json("no answer");
  }
};

struct RouteCase {
  const char* name;
  // A function rather than a finished text, because the key exists only once the case's router has
  // been built.
  std::function<std::string(const std::string& key)> message;
  json answer;
  // How often app:version must have run; 0 in the refused cases shows that the request was stopped
  // before the facility and not merely answered with an error.
  int facilityRuns = 0;
  // Copied to the port as its verdict on the page: false plays a page that is not the app's.
  bool own = true;
  bool hostCommands = true;
};

// GoogleTest finds this function through the argument's namespace and prints the case name in its
// messages; otherwise it would dump the struct's raw bytes.
void PrintTo(const RouteCase& c, std::ostream* out) {
  *out << c.name;
}

class Route : public ::testing::TestWithParam<RouteCase> {};

TEST_P(Route, RefusesWhatIsNotTheAppPagesAndRoutesTheRest) {
  const RouteCase& c = GetParam();
  Routed routed(c.hostCommands);
  // Set after the router and its key exist, so the cases with a foreign page still send the right
  // key and are refused for the page alone.
  routed.port->own = c.own;
  EXPECT_EQ(routed.ask(c.message(routed.key())), c.answer);
  EXPECT_EQ(routed.facilityRuns, c.facilityRuns);
}

// Sends the body as it stands, for requests that must arrive without a key or with a wrong one.
auto request(json body) {
  return [body](const std::string&) { return body.dump(); };
}
// Adds the router's key to a copy of the body when the case runs: {"name":"app:version"} is sent
// with a second member, key, holding the key of that case's router.
auto keyed(json body) {
  return [body](const std::string& key) {
    json message = body;
    message["key"] = key;
    return message.dump();
  };
}

const json kNotOurs = {{"error", kNotTheAppPage}};
const json kMalformed = {{"error", kMalformedRequest}};

// NotAnObject brings no key and is still answered as malformed, so the shape of a request is
// judged before its key. The blank at the end of UnknownCommand's name has to come back unchanged
// in the error, and a router without host commands gives the same kind of answer for
// read_auth_token.
INSTANTIATE_TEST_SUITE_P(
    Cases, Route,
    ::testing::Values(
        RouteCase{"Facility", keyed({{"name", "app:version"}, {"args", nullptr}}), {{"ok", "0.3.9"}}, 1},
        RouteCase{"HostCommandOnThePool", keyed({{"name", "read_auth_token"}}), {{"ok", "tok"}}},
        RouteCase{"NotText", [](const std::string&) { return std::string(); }, kMalformed},
        RouteCase{"NotJson", [](const std::string&) { return std::string("{name: 'app:version'"); },
                  kMalformed},
        RouteCase{"NotAnObject", request(json::array({"app:version"})), kMalformed},
        RouteCase{"NoName", keyed({{"args", json::object()}}), kMalformed},
        RouteCase{"NameNotText", keyed({{"name", 5}}), kMalformed},
        RouteCase{"SubframeWithoutKey", request({{"name", "app:version"}}), kNotOurs},
        RouteCase{"GuessedKey", request({{"name", "app:version"}, {"key", std::string(32, '0')}}), kNotOurs},
        RouteCase{"KeyOfTheWrongType", request({{"name", "app:version"}, {"key", 1}}), kNotOurs},
        RouteCase{"PageThatIsNotOurs", keyed({{"name", "app:version"}}), kNotOurs, 0, false},
        RouteCase{"HostCommandFromAPageThatIsNotOurs", keyed({{"name", "read_auth_token"}}), kNotOurs, 0,
                  false},
        RouteCase{"UnknownCommand",
                  keyed({{"name", "read_session "}}),
                  {{"error", "Unknown host command: read_session "}}},
        RouteCase{"HostCommandWithoutHostCommands",
                  keyed({{"name", "read_auth_token"}}),
                  {{"error", "Unknown host command: read_auth_token"}},
                  0,
                  true,
                  false},
        RouteCase{"HostCommandMissingArgument",
                  keyed({{"name", "store_session"}, {"args", json::object()}}),
                  {{"error", "Host command store_session is missing the argument json"}}},
        RouteCase{"FacilityThatThrows",
                  keyed({{"name", "http:fetch"}}),
                  {{"error", "Host command http:fetch failed: bad argument"}}}),
    [](const auto& info) { return info.param.name; });

TEST(CommandRouter, AnswersReachThePageOnTheMainLoopOnly) {
  Routed routed;
  std::optional<std::string> answer;
  routed.router->receive(json{{"name", "app:version"}, {"key", routed.key()}}.dump(),
                         [&](std::string text) { answer = std::move(text); });
  EXPECT_FALSE(answer.has_value()) << "answered outside the main loop";
  // Plays the main loop. The facility replied during its call, but the router may only queue that
  // answer on the port until this point.
  routed.port->runQueued();
  EXPECT_EQ(answer, R"({"ok":"0.3.9"})");
}

// A sign-in capture waits for the browser for minutes: it runs on the pool, so the page's other
// requests are answered meanwhile, and a new page ends it.
TEST(CommandRouter, AWaitingHostCommandHoldsUpNothingAndANewPageEndsIt) {
  TemporaryFolder profile;
  CaptureOptions capture;
  capture.port = testing::freePort();
  capture.waitLimit = 60s;
  // Set by the capture when it asks for the sign-in address to be opened, which tells the test
  // that the command is under way on its own thread.
  std::promise<void> opened;
  capture.openAddress = [&](const std::string&) { opened.set_value(); };
  HostCommandContext commands(
      profile.lookup(), [] { return Result<std::filesystem::path>::failure("none"); }, capture);
  auto port = std::make_shared<FakeWindowPort>();
  Facilities facilities;
  facilities.commands["app:version"] = [](const json&, Reply reply) {
    reply(CommandResult::success("0.3.9"));
  };
  // Built after commands, to which it keeps a pointer, and therefore destroyed before it.
  CommandRouter router(port, std::move(facilities), &commands);

  // Shared with the callback because signIn is declared after the router and goes first: a reply
  // that arrives while the router closes still finds a valid slot.
  auto signIn = std::make_shared<std::optional<std::string>>();
  router.receive(json{{"name", "oauth_capture_code"},
                      {"args", {{"authorizeUrl", "https://auth.example/"}}},
                      {"key", pageKey(router)}}
                     .dump(),
                 [signIn](std::string text) { *signIn = std::move(text); });
  ASSERT_EQ(opened.get_future().wait_for(30s), std::future_status::ready);

  // The 5 s allowed here are far below the capture's own limit of 60 s, so a router that handled
  // requests one after another would miss them.
  EXPECT_EQ(answerTo(router, *port, json{{"name", "app:version"}, {"key", pageKey(router)}}.dump(), 5s),
            R"({"ok":"0.3.9"})");
  EXPECT_FALSE(signIn->has_value());

  router.pageChanged();
  // The ended capture replies from another thread at an unknown moment, so the queue is run every
  // 2 ms until the answer is there or 10 s have passed.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !signIn->has_value() && std::chrono::steady_clock::now() < deadline;) {
    port->runQueued();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(*signIn, json({{"error", kSignInCancelled}}).dump());
}

// Quitting while the agent's install hangs: the install is ended rather than waited for, so the app
// closes, and no half-installed agent is left behind.
TEST(CommandRouter, ClosingEndsAnAgentInstallThatHangs) {
  TemporaryFolder folder;
  const std::filesystem::path started = folder.path() / "started";
  // A shell script plays the agent and looks at its second argument: --install creates the marker
  // file and then sleeps for 600 s, while --uninstall answers at once.
  testing::writeBytes(folder.path() / "tavrin-watch",
                      "#!/bin/sh\ncase \"$2\" in\n  --install) touch '" + started.string() +
                          "'; sleep 600 ;;\n  --uninstall) echo removed ;;\nesac\n");
  // A freshly written file is not executable; without this the script could not be started.
  std::filesystem::permissions(folder.path() / "tavrin-watch", std::filesystem::perms::owner_all);
  HostCommandContext commands(folder.lookup(), [&] { return success(folder.path() / "tavrin"); });
  auto port = std::make_shared<FakeWindowPort>();
  // Held by pointer so that the test can destroy the router at a chosen moment and on another
  // thread.
  auto router = std::make_unique<CommandRouter>(port, Facilities{}, &commands);
  router->receive(json{{"name", "install_watch_daemon"},
                       {"args", {{"memoryUrl", "http://127.0.0.1:3847"}}},
                       {"key", pageKey(*router)}}
                      .dump(),
                  [](std::string) {});
  // Up to 1000 x 10 ms = 10 s for the marker to appear; closing earlier could end the install
  // before it had begun to hang.
  for (int i = 0; i < 1000 && !std::filesystem::exists(started); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(started)) << "the install did not start";

  // The router is destroyed on a second thread so that the time can be limited: 30 s is well short
  // of the script's 600 s, so finishing in time means the install was cut off.
  auto closed = std::async(std::launch::async, [&] { router.reset(); });
  EXPECT_EQ(closed.wait_for(30s), std::future_status::ready) << "closing waited for the hanging install";
}

TEST(CommandRouter, EventsRunAsScriptInThePage) {
  auto port = std::make_shared<FakeWindowPort>();
  CommandRouter router(port, {}, nullptr);
  router.emit("updater:progress", {{"id", "update-1"}});
  // The script is expected in the port right after emit, without a run of the port's queue.
  ASSERT_EQ(port->scripts.size(), 1u);
  EXPECT_EQ(port->scripts[0], hostEventScript("updater:progress", {{"id", "update-1"}}));
}

}  // namespace
}  // namespace tavrin::host

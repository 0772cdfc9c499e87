/*
 * Drives captureLoginCallback over real loopback sockets, with a thread in the browser's place,
 * and checks both the answer returned to the caller and the bytes the browser receives. The
 * capture's openAddress callback starts that thread, so a connection is attempted only once the
 * capture asks for the address to be opened. The table covers how the request line is parsed; the
 * single tests cover silent connections, timeouts, ports already held, IPv6 and cancelling. Ports
 * come from freePort, and threads are joined before the text they wrote is read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "case_table.h"
#include "core/login_capture.h"
#include "loopback_peer.h"

namespace tavrin::host {
namespace {

using testing::PrintTo;

using namespace std::chrono_literals;
using testing::addressInUseReason;
using testing::freePort;
using testing::holdIPv6;
using testing::openDescriptors;

// The whole response is compared byte for byte, so a change to the header order, the length or the
// page itself shows up in each test that uses it.
const std::string kExpectedResponse =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(kCallbackPage.size()) +
    "\r\nConnection: close\r\n\r\n" + std::string(kCallbackPage);

// The two silent kinds differ in what the capture can notice: a hang-up ends the incoming stream
// at once, while a waiting browser leaves it open, so only the limit on the first bytes can end
// the read.
enum class Browser { Sends, SendsNothingAndHangsUp, SendsNothingAndWaits };

// Plays the browser: connects, sends the request as given, and reads the answer to its end.
std::string playBrowser(std::uint16_t port, const std::string& request, Browser behaviour,
                        LoopbackFamily family = LoopbackFamily::IPv4) {
  UniqueSocket socket = testing::connectTo(family, port);
  if (!socket.valid()) return "<no connection>";
  if (behaviour == Browser::Sends) testing::sendText(socket, request);
  // Only the sending direction is ended, because the browser still has to receive the page on this
  // same socket.
  if (behaviour == Browser::SendsNothingAndHangsUp) testing::endSending(socket);
  return testing::receiveAll(socket);
}

// What one capture produced, seen from its three sides: the caller's result, the browser's
// received bytes and the address handed to openAddress.
struct Outcome {
  Result<std::string> answer;
  std::string pageReceived;
  std::string openedAddress;
};

// Runs one capture whose "browser" starts when the capture asks to open the authorize address.
Outcome captureWith(const std::string& request, Browser behaviour = Browser::Sends,
                    LoopbackFamily family = LoopbackFamily::IPv4, CaptureCanceller* canceller = nullptr) {
  std::uint16_t port = freePort();
  std::thread browser;
  std::string page;
  std::string opened;
  CaptureOptions options;
  options.port = port;
  options.waitLimit = 20s;
  // Kept far below the 20 second limit on the whole wait, so a browser that connects and stays
  // silent costs a test about 300 ms.
  options.firstBytesWait = 300ms;
  // The thread writes page through a reference to a local of this function, which is sound because
  // the function joins it before returning. The browser has to run on its own thread: this
  // callback is called from within the capture, which must return from it to accept the
  // connection.
  options.openAddress = [&](const std::string& address) {
    opened = address;
    browser = std::thread([&, port] { page = playBrowser(port, request, behaviour, family); });
  };
  auto answer =
      captureLoginCallback("https://auth.example/authorize?client_id=a&redirect_uri=x", options, canceller);
  // The join makes page complete before it is read. The thread is not joinable when the capture
  // failed before opening the address, and joining it then would throw.
  if (browser.joinable()) browser.join();
  return {std::move(answer), page, opened};
}

// One request line and its expected result. When answer is empty the capture must fail with the
// text in failure; otherwise failure is not looked at.
struct CaptureCase {
  const char* name;
  std::string requestLine;  // sent with ordinary headers after it
  std::optional<std::string> answer;
  std::string failure;
};

class LoginCapture : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(LoginCapture, AnswersTheRedirectAndAlwaysSendsThePage) {
  const CaptureCase& c = GetParam();
  // Counted before the capture and again after it, when the browser thread has been joined and its
  // own socket closed, so a difference points to a descriptor left open by the capture.
  std::size_t descriptorsBefore = openDescriptors();
  Outcome outcome = captureWith(c.requestLine + "\r\nHost: localhost:4747\r\nAccept: text/html\r\n\r\n");
  EXPECT_EQ(openDescriptors(), descriptorsBefore) << "listener and connection are closed on every path";

  // Checked ahead of the split between success and failure: the person at the browser gets the
  // same page even when the login failed.
  EXPECT_EQ(outcome.pageReceived, kExpectedResponse);
  if (c.answer) {
    ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error();
    EXPECT_EQ(outcome.answer.value(), *c.answer);
    // With exceptions turned off, parse returns a discarded value for bad JSON. This matters for
    // the cases that put quotes, control characters or invalid UTF-8 in the code or state.
    EXPECT_FALSE(nlohmann::json::parse(outcome.answer.value(), nullptr, false).is_discarded());
  } else {
    ASSERT_FALSE(outcome.answer.ok()) << outcome.answer.value();
    EXPECT_EQ(outcome.answer.error(), c.failure);
  }
}

constexpr const char* kMissingCode = "Login callback missing the authorization code";

// Keys match exactly and the first match counts: codex=1&code=real&code=later gives real. The
// query runs from the first question mark to the second, so state=s?code=abc holds only state=s
// and the code is missing. Percent signs and plus signs pass through undecoded.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginCapture,
    ::testing::Values(
        CaptureCase{"CodeAndState", "GET /callback?code=abc&state=xyz HTTP/1.1",
                    R"({"code":"abc","state":"xyz"})", ""},
        CaptureCase{"StateBeforeCode", "GET /callback?state=xyz&code=abc HTTP/1.1",
                    R"({"code":"abc","state":"xyz"})", ""},
        CaptureCase{"AnyPathAndMethod", "POST /some/other/path?code=abc&state=xyz HTTP/1.0",
                    R"({"code":"abc","state":"xyz"})", ""},
        CaptureCase{"ErrorWinsOverCode", "GET /callback?code=abc&error=access_denied&state=s HTTP/1.1",
                    std::nullopt, "Login failed: access_denied"},
        CaptureCase{"ErrorWithoutValue", "GET /callback?error&code=abc HTTP/1.1", std::nullopt,
                    "Login failed: "},
        CaptureCase{"ValuesNotDecoded", "GET /callback?code=a%2Fb+c%3D&state=s%20t+u HTTP/1.1",
                    R"({"code":"a%2Fb+c%3D","state":"s%20t+u"})", ""},
        CaptureCase{"EmptyCode", "GET /callback?code=&state=s HTTP/1.1", R"({"code":"","state":"s"})", ""},
        CaptureCase{"CodeWithoutEquals", "GET /callback?code&state=s HTTP/1.1", R"({"code":"","state":"s"})",
                    ""},
        CaptureCase{"MissingState", "GET /callback?code=abc HTTP/1.1", R"({"code":"abc","state":""})", ""},
        CaptureCase{"LaterEqualsStayInValue", "GET /callback?code=a=b=&state=c HTTP/1.1",
                    R"({"code":"a=b=","state":"c"})", ""},
        CaptureCase{"FirstExactKeyWins", "GET /callback?codex=1&code=real&code=later HTTP/1.1",
                    R"({"code":"real","state":""})", ""},
        CaptureCase{"KeyOnlyBeginningWithCode", "GET /callback?codex=1&state=s HTTP/1.1", std::nullopt,
                    kMissingCode},
        CaptureCase{"KeysAreCaseSensitive", "GET /callback?Code=1&state=s HTTP/1.1", std::nullopt,
                    kMissingCode},
        CaptureCase{"SecondQuestionMarkEndsQuery", "GET /callback?state=s?code=abc HTTP/1.1", std::nullopt,
                    kMissingCode},
        CaptureCase{"ParametersAfterSecondQuestionMarkUnseen", "GET /cb?code=abc?&state=s HTTP/1.1",
                    R"({"code":"abc","state":""})", ""},
        CaptureCase{"NoQuery", "GET /callback HTTP/1.1", std::nullopt, kMissingCode},
        CaptureCase{"NoTarget", "GET", std::nullopt, kMissingCode},
        CaptureCase{"JsonSpecialCharactersStayValid", "GET /cb?code=a\"b\\c&state=\x01 HTTP/1.1",
                    R"({"code":"a\"b\\c","state":"\u0001"})", ""},
        CaptureCase{"InvalidUtf8Replaced", "GET /cb?code=\xFF&state=ok HTTP/1.1",
                    "{\"code\":\"\xEF\xBF\xBD\",\"state\":\"ok\"}", ""}),
    [](const auto& info) { return info.param.name; });

TEST(LoginCaptureConnection, AConnectionThatSendsNothingStillGetsThePage) {
  // Both kinds of silence must end the same way: the page is sent and the failure is the one for a
  // missing code, not a timeout.
  for (Browser silent : {Browser::SendsNothingAndHangsUp, Browser::SendsNothingAndWaits}) {
    Outcome outcome = captureWith("", silent);
    EXPECT_EQ(outcome.pageReceived, kExpectedResponse);
    ASSERT_FALSE(outcome.answer.ok());
    EXPECT_EQ(outcome.answer.error(), kMissingCode);
  }
}

TEST(LoginCaptureConnection, OpensTheAuthorizeAddressWhole) {
  Outcome outcome = captureWith("GET /callback?code=a HTTP/1.1\r\n\r\n");
  EXPECT_EQ(outcome.openedAddress, "https://auth.example/authorize?client_id=a&redirect_uri=x");
}

TEST(LoginCaptureConnection, NobodyConnectingTimesOutAndFreesThePort) {
  std::uint16_t port = freePort();
  CaptureOptions options;
  options.port = port;
  options.waitLimit = 300ms;
  options.openAddress = [](const std::string&) {};

  // The second round uses the same port, so it can reach the timeout message only if the first
  // round released its listener; otherwise it would fail with the bind error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto answer = captureLoginCallback("https://auth.example/", options);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Timed out waiting for the login callback.");
  }
}

TEST(LoginCaptureConnection, ASecondCaptureWhileOneWaitsFailsToBind) {
  std::uint16_t port = freePort();
  CaptureOptions competing;
  competing.port = port;
  // The second capture runs inside the first one's callback, on the same thread. If it did bind,
  // it would hold up the test for this long before failing the check on its error.
  competing.waitLimit = 20s;
  competing.openAddress = [](const std::string&) {};
  std::optional<Result<std::string>> second;
  std::thread browser;
  std::string page;
  // The first capture opens the address once its listener is bound: the second capture runs then,
  // and only afterwards does the browser answer the first.
  CaptureOptions options = competing;
  options.openAddress = [&](const std::string&) {
    second = captureLoginCallback("https://auth.example/", competing);
    browser = std::thread(
        [&] { page = playBrowser(port, "GET /?code=c&state=s HTTP/1.1\r\n\r\n", Browser::Sends); });
  };

  auto first = captureLoginCallback("https://auth.example/", options);
  // Joining without a joinable check relies on the first capture having called openAddress.
  browser.join();

  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE(second->ok());
  EXPECT_EQ(second->error(), "Could not bind 127.0.0.1:" + std::to_string(port) +
                                 " for the login callback: " + addressInUseReason());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value(), R"({"code":"c","state":"s"})");
  EXPECT_EQ(page, kExpectedResponse);
}

TEST(LoginCaptureConnection, ABrowserThatComesOverIPv6IsAnswered) {
  // The temporary socket is released at the end of this condition, so the probe holds no port
  // while the capture runs.
  if (!holdIPv6(freePort()).valid()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  Outcome outcome =
      captureWith("GET /callback?code=six&state=s HTTP/1.1\r\n\r\n", Browser::Sends, LoopbackFamily::IPv6);
  EXPECT_EQ(outcome.pageReceived, kExpectedResponse);
  ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error();
  EXPECT_EQ(outcome.answer.value(), R"({"code":"six","state":"s"})");
}

// Another program holding the IPv6 side would receive the browser's redirect to localhost: the
// capture must refuse at once instead of waiting out its limit.
TEST(LoginCaptureConnection, FailsAtOnceWhenSomeoneElseHoldsTheIPv6Side) {
  std::uint16_t port = freePort();
  // Has to stay alive through the capture, since it is what makes the IPv6 bind fail. The port
  // number is shared by both families, so the IPv4 bind can still succeed first.
  UniqueSocket squatter = holdIPv6(port);
  if (!squatter.valid()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  bool opened = false;
  CaptureOptions options;
  options.port = port;
  options.waitLimit = 20s;
  options.openAddress = [&](const std::string&) { opened = true; };

  auto answer = captureLoginCallback("https://auth.example/", options);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Could not bind [::1]:" + std::to_string(port) +
                                " for the login callback: " + addressInUseReason());
  EXPECT_FALSE(opened) << "the browser is not sent to a redirect someone else would receive";
  // The IPv4 side it took on the way is free again.
  squatter.reset();
  EXPECT_TRUE(testing::bindsNow(LoopbackFamily::IPv4, port));
}

// A cancel is for the captures waiting at that moment; it does not linger to fail the next one.
TEST(LoginCaptureCancel, AnEarlierCancelDoesNotEndALaterCapture) {
  // The cancel is issued with no capture waiting, and the same canceller is then handed to a real
  // one, which must still end with its answer.
  CaptureCanceller canceller;
  canceller.cancel(1s);
  Outcome outcome =
      captureWith("GET /callback?code=a HTTP/1.1\r\n\r\n", Browser::Sends, LoopbackFamily::IPv4, &canceller);
  ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error();
}

}  // namespace
}  // namespace tavrin::host

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "case_table.h"
#include "core/host_commands.h"
#include "core/login_capture.h"
#include "platform/unique_fd.h"
#include "temporary_folder.h"

namespace tavrin::host {
namespace {

using testing::PrintTo;

using namespace std::chrono_literals;
using testing::TemporaryFolder;

const std::string kExpectedResponse =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(kCallbackPage.size()) +
    "\r\nConnection: close\r\n\r\n" + std::string(kCallbackPage);

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A port nobody listens on right now (the capture binds with address reuse, so it can take it at once).
std::uint16_t freePort() {
  UniqueFd probe(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address = loopback(0);
  ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

sockaddr_in6 loopback6(std::uint16_t port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_loopback;
  return address;
}

// A socket bound to [::1]:port, listening; invalid where the machine has no IPv6 loopback.
UniqueFd holdIPv6(std::uint16_t port) {
  UniqueFd socket(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 address = loopback6(port);
  if (!socket.valid() || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), 1) != 0) {
    return UniqueFd();
  }
  return socket;
}

enum class Browser { Sends, SendsNothingAndHangsUp, SendsNothingAndWaits };

// Plays the browser: connects, sends the request as given, and reads the answer to its end.
std::string playBrowser(std::uint16_t port, const std::string& request, Browser behaviour,
                        int family = AF_INET) {
  UniqueFd socket(::socket(family, SOCK_STREAM, 0));
  sockaddr_in address = loopback(port);
  sockaddr_in6 address6 = loopback6(port);
  const int connected =
      family == AF_INET ? ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address)
                        : ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address6), sizeof address6);
  if (connected != 0) return "<no connection>";
  if (behaviour == Browser::Sends) ::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL);
  if (behaviour == Browser::SendsNothingAndHangsUp) ::shutdown(socket.get(), SHUT_WR);
  std::string response;
  char chunk[1024];
  for (ssize_t got; (got = ::recv(socket.get(), chunk, sizeof chunk, 0)) > 0;) {
    response.append(chunk, static_cast<std::size_t>(got));
  }
  return response;
}

std::size_t openDescriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

struct Outcome {
  Result<std::string> answer;
  std::string pageReceived;
  std::string openedAddress;
};

// Runs one capture whose "browser" starts when the capture asks to open the authorize address.
Outcome captureWith(const std::string& request, Browser behaviour = Browser::Sends, int family = AF_INET,
                    CaptureCanceller* canceller = nullptr) {
  std::uint16_t port = freePort();
  std::thread browser;
  std::string page;
  std::string opened;
  CaptureOptions options;
  options.port = port;
  options.waitLimit = 20s;
  options.firstBytesWait = 300ms;
  options.openAddress = [&](const std::string& address) {
    opened = address;
    browser = std::thread([&, port] { page = playBrowser(port, request, behaviour, family); });
  };
  auto answer =
      captureLoginCallback("https://auth.example/authorize?client_id=a&redirect_uri=x", options, canceller);
  if (browser.joinable()) browser.join();
  return {std::move(answer), page, opened};
}

struct CaptureCase {
  const char* name;
  std::string requestLine;  // sent with ordinary headers after it
  std::optional<std::string> answer;
  std::string failure;
};

class LoginCapture : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(LoginCapture, AnswersTheRedirectAndAlwaysSendsThePage) {
  const CaptureCase& c = GetParam();
  std::size_t descriptorsBefore = openDescriptors();
  Outcome outcome = captureWith(c.requestLine + "\r\nHost: localhost:4747\r\nAccept: text/html\r\n\r\n");
  EXPECT_EQ(openDescriptors(), descriptorsBefore) << "listener and connection are closed on every path";

  EXPECT_EQ(outcome.pageReceived, kExpectedResponse);
  if (c.answer) {
    ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error();
    EXPECT_EQ(outcome.answer.value(), *c.answer);
    EXPECT_FALSE(nlohmann::json::parse(outcome.answer.value(), nullptr, false).is_discarded());
  } else {
    ASSERT_FALSE(outcome.answer.ok()) << outcome.answer.value();
    EXPECT_EQ(outcome.answer.error(), c.failure);
  }
}

constexpr const char* kMissingCode = "Login callback missing the authorization code";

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
  browser.join();

  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE(second->ok());
  EXPECT_EQ(second->error(), "Could not bind 127.0.0.1:" + std::to_string(port) +
                                 " for the login callback: Address already in use (os error 98)");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value(), R"({"code":"c","state":"s"})");
  EXPECT_EQ(page, kExpectedResponse);
}

TEST(LoginCaptureConnection, ABrowserThatComesOverIPv6IsAnswered) {
  if (!holdIPv6(freePort()).valid()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  Outcome outcome = captureWith("GET /callback?code=six&state=s HTTP/1.1\r\n\r\n", Browser::Sends, AF_INET6);
  EXPECT_EQ(outcome.pageReceived, kExpectedResponse);
  ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error();
  EXPECT_EQ(outcome.answer.value(), R"({"code":"six","state":"s"})");
}

// Another program holding the IPv6 side would receive the browser's redirect to localhost: the
// capture must refuse at once instead of waiting out its limit.
TEST(LoginCaptureConnection, FailsAtOnceWhenSomeoneElseHoldsTheIPv6Side) {
  std::uint16_t port = freePort();
  UniqueFd squatter = holdIPv6(port);
  if (!squatter.valid()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  bool opened = false;
  CaptureOptions options;
  options.port = port;
  options.waitLimit = 20s;
  options.openAddress = [&](const std::string&) { opened = true; };

  auto answer = captureLoginCallback("https://auth.example/", options);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Could not bind [::1]:" + std::to_string(port) +
                                " for the login callback: Address already in use (os error 98)");
  EXPECT_FALSE(opened) << "the browser is not sent to a redirect someone else would receive";
  // The IPv4 side it took on the way is free again.
  squatter.reset();
  UniqueFd probe(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address = loopback(port);
  EXPECT_EQ(::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
}

// Cancelling through the host command ends the waiting capture with its own text and frees the
// port before the cancel answers, so a new capture can bind at once.
TEST(LoginCaptureCancel, TheCancelCommandEndsTheWaitAndFreesThePort) {
  TemporaryFolder profile;
  CaptureOptions options;
  options.port = freePort();
  options.waitLimit = 20s;
  std::promise<void> listening;
  options.openAddress = [&](const std::string&) { listening.set_value(); };
  HostCommandContext context(
      profile.lookup(), [] { return Result<std::filesystem::path>::failure("none"); }, options);

  std::future<CommandResult> capture = std::async(std::launch::async, [&] {
    return runHostCommand("oauth_capture_code", {{"authorizeUrl", "https://auth.example/"}}, context);
  });
  listening.get_future().wait();
  CommandResult cancelled = runHostCommand("cancel_oauth_capture", nullptr, context);
  EXPECT_TRUE(cancelled.ok()) << cancelled.error();

  ASSERT_EQ(capture.wait_for(5s), std::future_status::ready) << "the capture kept waiting";
  CommandResult answer = capture.get();
  EXPECT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Sign-in cancelled");

  // "Sign in" pressed again: the next capture binds and completes.
  std::thread browser;
  std::string page;
  CaptureOptions again = options;
  again.openAddress = [&](const std::string&) {
    browser =
        std::thread([&] { page = playBrowser(again.port, "GET /?code=c HTTP/1.1\r\n\r\n", Browser::Sends); });
  };
  auto second = captureLoginCallback("https://auth.example/", again, &context.captures);
  if (browser.joinable()) browser.join();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second.value(), R"({"code":"c","state":""})");
}

// A cancel is for the captures waiting at that moment; it does not linger to fail the next one.
TEST(LoginCaptureCancel, AnEarlierCancelDoesNotEndALaterCapture) {
  CaptureCanceller canceller;
  canceller.cancel(1s);
  Outcome outcome = captureWith("GET /callback?code=a HTTP/1.1\r\n\r\n", Browser::Sends, AF_INET, &canceller);
  ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error();
}

}  // namespace
}  // namespace tavrin::host

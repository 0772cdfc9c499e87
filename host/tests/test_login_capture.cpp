#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "core/login_capture.h"
#include "platform/unique_fd.h"

namespace tavrin::host {
namespace {

using namespace std::chrono_literals;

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

enum class Browser { Sends, SendsNothingAndHangsUp, SendsNothingAndWaits };

// Plays the browser: connects, sends the request as given, and reads the answer to its end.
std::string playBrowser(std::uint16_t port, const std::string& request, Browser behaviour) {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address = loopback(port);
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return "<no connection>";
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
Outcome captureWith(const std::string& request, Browser behaviour = Browser::Sends) {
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
    browser = std::thread([&, port] { page = playBrowser(port, request, behaviour); });
  };
  auto answer = captureLoginCallback("https://auth.example/authorize?client_id=a&redirect_uri=x", options);
  if (browser.joinable()) browser.join();
  return {std::move(answer), page, opened};
}

struct CaptureCase {
  const char* name;
  std::string requestLine;  // sent with ordinary headers after it
  std::optional<std::string> answer;
  std::string failure;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CaptureCase& c, std::ostream* out) {
  *out << c.name;
}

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

}  // namespace
}  // namespace tavrin::host

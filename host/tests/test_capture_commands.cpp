// The sign-in capture as the interface reaches it: through the host commands.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/host_commands.h"
#include "core/login_capture.h"
#include "loopback_peer.h"
#include "temporary_folder.h"

namespace tavrin::host {
namespace {

using namespace std::chrono_literals;
using testing::freePort;
using testing::TemporaryFolder;

// Connects as the browser redirected to the capture, sends the request and reads the answer.
std::string answerAsBrowser(std::uint16_t port, const std::string& request) {
  UniqueSocket socket = testing::connectTo(LoopbackFamily::IPv4, port);
  if (!socket.valid()) return "<no connection>";
  testing::sendText(socket, request);
  return testing::receiveAll(socket);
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
    browser = std::thread([&] { page = answerAsBrowser(again.port, "GET /?code=c HTTP/1.1\r\n\r\n"); });
  };
  auto second = captureLoginCallback("https://auth.example/", again, &context.captures);
  if (browser.joinable()) browser.join();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second.value(), R"({"code":"c","state":""})");
}

}  // namespace
}  // namespace tavrin::host

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "core/http_facility.h"
#include "platform/child_process.h"

namespace tavrin::host {
namespace {

using namespace std::chrono_literals;

// A loopback HTTP peer on an ephemeral port, counting the requests that reach it.
class Peer {
 public:
  Peer() {
    server_.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++hits;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Listening from here on: connections queue until the accept loop runs.
    port = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Peer() {
    release();
    server_.stop();
    thread_.join();
  }
  httplib::Server& server() { return server_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  AllowedOrigin origin() const { return *parseAllowedOrigin(url("/")); }

  // Lets handlers that wait for the test finish.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  bool waitForRelease() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 50ms, [this] { return released_; });
    return released_;
  }

  int port = 0;
  std::atomic<int> hits{0};

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
};

// The facility answers on its worker thread; these wait for that answer (with a guard against a hang).
template <typename T>
HttpOutcome<T> await(std::future<HttpOutcome<T>> future) {
  if (future.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "the facility never answered";
    return HttpOutcome<T>::failure("no answer");
  }
  return future.get();
}

HttpOutcome<HttpResponseHead> fetchNow(HttpFacility& facility, const std::string& id, HttpRequest request) {
  auto promise = std::make_shared<std::promise<HttpOutcome<HttpResponseHead>>>();
  auto future = promise->get_future();
  facility.fetch(id, std::move(request), [promise](auto outcome) { promise->set_value(std::move(outcome)); });
  return await(std::move(future));
}

std::future<HttpOutcome<BodyChunk>> readLater(HttpFacility& facility, const std::string& id) {
  auto promise = std::make_shared<std::promise<HttpOutcome<BodyChunk>>>();
  auto future = promise->get_future();
  facility.read(id, [promise](auto outcome) { promise->set_value(std::move(outcome)); });
  return future;
}

// Reads chunk after chunk until the end; the error text when a read fails.
HttpOutcome<std::string> readAll(HttpFacility& facility, const std::string& id, int* chunks = nullptr) {
  std::string body;
  for (;;) {
    auto chunk = await(readLater(facility, id));
    if (!chunk.ok()) return HttpOutcome<std::string>::failure(chunk.error());
    if (chunk.value().done) return HttpOutcome<std::string>::success(body);
    body += chunk.value().bytes;
    if (chunks) ++*chunks;
  }
}

std::string header(const HttpResponseHead& head, const std::string& name) {
  for (const auto& [key, value] : head.headers) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(),
                                                [](char a, char b) { return tolower(a) == tolower(b); })) {
      return value;
    }
  }
  return "";
}

class HttpFacilityTest : public testing::Test {
 protected:
  HttpFacilityTest() {
    auto& s = allowed.server();
    s.Get("/hello", [](const auto&, auto& res) { res.set_content("hello world", "text/plain"); });
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + " " + req.get_header_value("Content-Type") + " " +
                          req.get_header_value("X-Trace") + " " + req.body,
                      "text/plain");
    });
    s.Get("/redirect-inside", [](const auto&, auto& res) { res.set_redirect("/hello", 302); });
    s.Post("/see-other", [](const auto&, auto& res) { res.set_redirect("/hello", 303); });
    s.Get("/redirect-out", [this](const auto&, auto& res) { res.set_redirect(outsider.url("/hello"), 302); });
    s.Get("/redirect-loop", [](const auto&, auto& res) { res.set_redirect("/redirect-loop", 307); });
    s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
    });
    s.Get("/large", [](const auto&, auto& res) { res.set_content(largeBody(), "application/octet-stream"); });
    s.Get("/stream", [this](const auto&, httplib::Response& res) {
      res.set_chunked_content_provider("text/event-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("first chunk", 11);
        // Hold the stream open until the test ends.
        return !allowed.waitForRelease() && sink.is_writable();
      });
    });
    s.Get("/slow-head", [this](const auto&, auto& res) {
      while (!allowed.waitForRelease()) {
      }
      res.set_content("late", "text/plain");
    });
    outsider.server().Get("/hello", [](const auto&, auto& res) { res.set_content("outside", "text/plain"); });
    auto credentials = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("authorization=" + req.get_header_value("Authorization") + " cookie=" +
                          req.get_header_value("Cookie") + " trace=" + req.get_header_value("X-Trace"),
                      "text/plain");
    };
    s.Get("/credentials", credentials);
    s.Get("/to-own-credentials", [](const auto&, auto& res) { res.set_redirect("/credentials", 307); });
    s.Get("/to-other-credentials",
          [this](const auto&, auto& res) { res.set_redirect(other.url("/credentials"), 307); });
    other.server().Get("/credentials", credentials);
  }

  static std::string largeBody() {
    std::string body(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    return body;
  }

  Peer allowed;
  Peer other;     // a second permitted origin
  Peer outsider;  // stands for every address outside the allowlist
  HttpFacility facility{{allowed.origin(), other.origin()}};
};

TEST_F(HttpFacilityTest, AnswersStatusHeadersAndTheBodyChunkByChunk) {
  auto head = fetchNow(facility, "r1", {"GET", allowed.url("/hello"), {}, std::nullopt});
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head.value().id, "r1");
  EXPECT_EQ(head.value().status, 200);
  EXPECT_EQ(head.value().statusText, "OK");
  EXPECT_EQ(head.value().url, allowed.url("/hello"));
  EXPECT_EQ(header(head.value(), "content-type"), "text/plain");
  EXPECT_TRUE(head.value().hasBody);
  auto body = readAll(facility, "r1");
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(body.value(), "hello world");
  // The finished request is forgotten.
  EXPECT_EQ(await(readLater(facility, "r1")).error(), "Unknown request");
}

TEST_F(HttpFacilityTest, SendsMethodHeadersAndBody) {
  HttpRequest request{"POST",
                      allowed.url("/echo"),
                      {{"Content-Type", "application/json"}, {"X-Trace", "t-1"}},
                      std::string(R"({"a":1})")};
  auto head = fetchNow(facility, "r1", request);
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(readAll(facility, "r1").value(), R"(POST application/json t-1 {"a":1})");
}

// A peer on this machine would otherwise compress a large answer only for the facility to inflate it.
TEST_F(HttpFacilityTest, AsksALoopbackPeerForAnUncompressedBody) {
  std::string accepted = "never asked";
  allowed.server().Get("/json", [&accepted](const httplib::Request& req, httplib::Response& res) {
    accepted = req.get_header_value("Accept-Encoding");
    res.set_content("[" + std::string(64 * 1024, '1') + "]", "application/json");
  });
  auto head = fetchNow(facility, "r1", {"GET", allowed.url("/json"), {}, std::nullopt});
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(accepted, "");
  EXPECT_EQ(header(head.value(), "content-encoding"), "");
  EXPECT_EQ(readAll(facility, "r1").value().size(), 64u * 1024 + 2);
}

// Without a length the server would wait for the body until the connection closed.
TEST_F(HttpFacilityTest, APostWithoutABodySaysItsLengthIsZero) {
  allowed.server().Post("/claim", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("length " + req.get_header_value("Content-Length") + ", type [" +
                        req.get_header_value("Content-Type") + "]",
                    "text/plain");
  });
  auto head = fetchNow(facility, "r1", HttpRequest{"POST", allowed.url("/claim"), {}, std::nullopt});
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(readAll(facility, "r1").value(), "length 0, type []");
}

TEST_F(HttpFacilityTest, RefusesAddressesOutsideTheAllowlistBeforeConnecting) {
  for (const std::string& address :
       {outsider.url("/hello"), "http://localhost:" + std::to_string(allowed.port) + "/hello",
        "https://127.0.0.1:" + std::to_string(allowed.port) + "/hello",
        "http://127.0.0.1:" + std::to_string(allowed.port) + "@127.0.0.1:" + std::to_string(outsider.port) +
            "/hello",
        std::string("file:///etc/passwd")}) {
    SCOPED_TRACE(address);
    auto head = fetchNow(facility, "r1", {"GET", address, {}, std::nullopt});
    EXPECT_FALSE(head.ok());
    EXPECT_EQ(head.error(), "Request refused: address not permitted (" + address + ")");
  }
  EXPECT_EQ(outsider.hits, 0);
  EXPECT_EQ(allowed.hits, 0);
}

TEST_F(HttpFacilityTest, FollowsRedirectsThatStayInsideTheAllowedOrigins) {
  auto head = fetchNow(facility, "r1", {"GET", allowed.url("/redirect-inside"), {}, std::nullopt});
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head.value().status, 200);
  EXPECT_EQ(head.value().url, allowed.url("/hello"));
  EXPECT_EQ(readAll(facility, "r1").value(), "hello world");

  // A 303 turns the POST into a GET, as browsers do.
  auto seeOther = fetchNow(facility, "r2", {"POST", allowed.url("/see-other"), {}, std::string("x")});
  ASSERT_TRUE(seeOther.ok()) << seeOther.error();
  EXPECT_EQ(seeOther.value().url, allowed.url("/hello"));
}

TEST_F(HttpFacilityTest, RefusesARedirectThatLeavesTheAllowedOrigins) {
  auto head = fetchNow(facility, "r1", {"GET", allowed.url("/redirect-out"), {}, std::nullopt});
  EXPECT_FALSE(head.ok());
  EXPECT_EQ(head.error(), "Request refused: address not permitted (" + outsider.url("/hello") + ")");
  EXPECT_EQ(outsider.hits, 0);
}

TEST_F(HttpFacilityTest, GivesUpOnARedirectLoop) {
  auto head = fetchNow(facility, "r1", {"GET", allowed.url("/redirect-loop"), {}, std::nullopt});
  EXPECT_FALSE(head.ok());
  EXPECT_EQ(head.error(), "Request failed: too many redirects");
}

TEST_F(HttpFacilityTest, StatusesWithoutABodyEndAtOnce) {
  for (int status : {204, 205, 304}) {
    SCOPED_TRACE(status);
    const std::string id = "s" + std::to_string(status);
    auto head =
        fetchNow(facility, id, {"GET", allowed.url("/status/" + std::to_string(status)), {}, std::nullopt});
    ASSERT_TRUE(head.ok()) << head.error();
    EXPECT_EQ(head.value().status, status);
    EXPECT_FALSE(head.value().hasBody);
    auto chunk = await(readLater(facility, id));
    ASSERT_TRUE(chunk.ok()) << chunk.error();
    EXPECT_TRUE(chunk.value().done);
    EXPECT_TRUE(chunk.value().bytes.empty());
  }
}

TEST_F(HttpFacilityTest, AnErrorStatusIsAnAnswerNotAFailure) {
  auto head = fetchNow(facility, "r1", {"GET", allowed.url("/status/500"), {}, std::nullopt});
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head.value().status, 500);
  EXPECT_EQ(head.value().statusText, "Internal Server Error");
}

TEST_F(HttpFacilityTest, ALargeBodyArrivesWholeThroughPausedReads) {
  auto head = fetchNow(facility, "r1", {"GET", allowed.url("/large"), {}, std::nullopt});
  ASSERT_TRUE(head.ok()) << head.error();
  // Let the transfer fill its buffer and pause before the first read.
  std::this_thread::sleep_for(200ms);
  int chunks = 0;
  auto body = readAll(facility, "r1", &chunks);
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(body.value().size(), largeBody().size());
  EXPECT_TRUE(body.value() == largeBody());
  EXPECT_GT(chunks, 1);
}

TEST_F(HttpFacilityTest, CancelFailsThePendingReadAndLaterReads) {
  auto head = fetchNow(facility, "r1", {"GET", allowed.url("/stream"), {}, std::nullopt});
  ASSERT_TRUE(head.ok()) << head.error();
  auto first = await(readLater(facility, "r1"));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value().bytes, "first chunk");

  auto pending = readLater(facility, "r1");  // nothing more will come until the stream ends
  facility.cancel("r1");
  EXPECT_EQ(await(std::move(pending)).error(), kRequestCancelled);
  EXPECT_EQ(await(readLater(facility, "r1")).error(), kRequestCancelled);
}

TEST_F(HttpFacilityTest, CancelBeforeTheHeadFailsTheFetch) {
  auto promise = std::make_shared<std::promise<HttpOutcome<HttpResponseHead>>>();
  auto future = promise->get_future();
  facility.fetch("r1", {"GET", allowed.url("/slow-head"), {}, std::nullopt},
                 [promise](auto outcome) { promise->set_value(std::move(outcome)); });
  facility.cancel("r1");
  auto head = await(std::move(future));
  EXPECT_FALSE(head.ok());
  EXPECT_EQ(head.error(), kRequestCancelled);
  // The id is free again.
  auto again = fetchNow(facility, "r1", {"GET", allowed.url("/hello"), {}, std::nullopt});
  EXPECT_TRUE(again.ok()) << again.error();
}

TEST_F(HttpFacilityTest, AConnectionFailureIsReportedAsAFailedRequest) {
  const std::string closedPort = "http://127.0.0.1:1/x";
  HttpFacility toClosedPort{{*parseAllowedOrigin("http://127.0.0.1:1")}};
  auto head = fetchNow(toClosedPort, "r1", {"GET", closedPort, {}, std::nullopt});
  EXPECT_FALSE(head.ok());
  EXPECT_TRUE(head.error().starts_with("Request failed: ")) << head.error();
}

TEST_F(HttpFacilityTest, DestroyingTheFacilityAnswersEveryOpenRequest) {
  auto promise = std::make_shared<std::promise<HttpOutcome<HttpResponseHead>>>();
  auto future = promise->get_future();
  {
    HttpFacility shortLived{{allowed.origin()}};
    shortLived.fetch("r1", {"GET", allowed.url("/slow-head"), {}, std::nullopt},
                     [promise](auto outcome) { promise->set_value(std::move(outcome)); });
  }
  EXPECT_EQ(await(std::move(future)).error(), kRequestCancelled);
}

TEST_F(HttpFacilityTest, CredentialsFollowARedirectOnlyWithinTheirOrigin) {
  const HttpHeaders sent{{"Authorization", "Bearer secret"}, {"Cookie", "session=s"}, {"X-Trace", "t"}};
  struct Case {
    std::string path;
    std::string seen;
  };
  for (const Case& c : {Case{"/to-own-credentials", "authorization=Bearer secret cookie=session=s trace=t"},
                        Case{"/to-other-credentials", "authorization= cookie= trace=t"}}) {
    SCOPED_TRACE(c.path);
    auto head = fetchNow(facility, "r1", {"GET", allowed.url(c.path), sent, std::nullopt});
    ASSERT_TRUE(head.ok()) << head.error();
    EXPECT_EQ(readAll(facility, "r1").value(), c.seen);
  }
}

TEST_F(HttpFacilityTest, LineBreaksInTheMethodOrHeadersAreRefusedBeforeConnecting) {
  struct Case {
    HttpRequest request;
    std::string error;
  };
  const std::string url = allowed.url("/echo");
  const std::string badMethod = "Request refused: the method is not a single token";
  const std::string badHeader = "Request refused: a header contains a line break";
  for (const Case& c : {
           Case{{"POST\r\nX-Injected: 1", url, {}, std::string("x")}, badMethod},
           Case{{"GET /admin HTTP/1.1\n", url, {}, std::nullopt}, badMethod},
           Case{{"POST", url, {{"X-Trace\r\nX-Injected", "1"}}, std::string("x")}, badHeader},
           Case{{"POST", url, {{"X-Trace", "1\r\nX-Injected: 2"}}, std::string("x")}, badHeader},
           Case{{"POST", url, {{"X-Trace", "1\nX-Injected: 2"}}, std::string("x")}, badHeader},
           Case{{"POST", url, {{"X-Trace", std::string("1\0X", 3)}}, std::string("x")}, badHeader},
       }) {
    SCOPED_TRACE(c.request.method);
    auto head = fetchNow(facility, "r1", c.request);
    EXPECT_FALSE(head.ok());
    EXPECT_EQ(head.error(), c.error);
  }
  EXPECT_EQ(allowed.hits, 0);
}

// The browser and the watch agent are started while requests are open; neither may inherit one.
TEST_F(HttpFacilityTest, AChildStartedWhileAStreamIsOpenInheritsNoDescriptor) {
  auto head = fetchNow(facility, "r1", {"GET", allowed.url("/stream"), {}, std::nullopt});
  ASSERT_TRUE(head.ok()) << head.error();
  ASSERT_TRUE(await(readLater(facility, "r1")).ok());  // the connection is open and streaming

  auto listed = runChildProcess({"/bin/ls", {"-l", "/proc/self/fd"}, {}});
  ASSERT_TRUE(listed.ok()) << listed.error();
  // Lines read "... 3 -> /proc/4242/fd": beyond the three standard ones, only the folder ls reads.
  std::istringstream lines(listed.value().standardOutput);
  for (std::string line; std::getline(lines, line);) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::string number =
        line.substr(line.rfind(' ', arrow - 1) + 1, arrow - line.rfind(' ', arrow - 1) - 1);
    if (std::stoi(number) <= 2) continue;
    EXPECT_TRUE(line.substr(arrow + 4).starts_with("/proc/")) << "inherited: " << line;
  }
}

}  // namespace
}  // namespace tavrin::host

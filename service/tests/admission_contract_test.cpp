// What the service refuses before reading a body, how many connections it serves, and how fast it stops.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "protocol_client.h"
#include "service_process.h"

namespace tavrin::service::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A plain TCP connection to the service, for requests no HTTP client would send.
class RawConnection {
 public:
  // A failed connect is only recorded, so a test has to check connected() where it matters.
  explicit RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  // Sends what it can; answers how many bytes went out before the peer stopped taking them.
  size_t send_some(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      pollfd ready{fd_, POLLOUT, 0};
      // Waits up to 200 ms for room to write. A peer that stops reading fills the buffers and ends
      // the loop by timeout; one that has closed ends it through POLLERR or POLLHUP.
      if (poll(&ready, 1, 200) <= 0 || (ready.revents & (POLLERR | POLLHUP))) break;
      // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
      // SIGPIPE, which would kill the test process. MSG_DONTWAIT keeps a large send from blocking
      // after poll has reported room for only part of it.
      const ssize_t wrote = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (wrote <= 0) break;
      sent += static_cast<size_t>(wrote);
    }
    return sent;
  }
  // Everything the service sends within `wait`, or until it closes the connection.
  std::string read_for(milliseconds wait) {
    std::string answer;
    const auto deadline = steady_clock::now() + wait;
    while (steady_clock::now() < deadline) {
      pollfd ready{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
      // The deadline can pass between the loop's check and the line above. The floor of 1 ms keeps
      // a negative timeout away from poll, which would take it as wait forever. A timeout goes
      // back to the loop's check.
      if (poll(&ready, 1, static_cast<int>(std::max<int64_t>(left, 1))) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero means the service closed the connection and a negative value is an error; either way,
      // what has arrived so far is returned.
      if (got <= 0) break;
      answer.append(buffer, static_cast<size_t>(got));
    }
    return answer;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The length is only announced, never checked against a body, so a test can promise 100 MB and
// send a small part of it or nothing. An empty token leaves the Authorization header out.
std::string request_head(const std::string& method, const std::string& path, uint64_t length,
                         const std::string& token = {}, bool expect_continue = false) {
  std::string head =
      method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  if (!token.empty()) head += "Authorization: Bearer " + token + "\r\n";
  if (expect_continue) head += "Expect: 100-continue\r\n";
  return head + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Reads the process's resident memory from Linux's /proc, or answers -1 when there is no such
// line.
int64_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The label takes 6 characters, and stoll skips the blanks after it and stops at the unit, so
    // "VmRSS:   5120 kB" gives 5120.
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
  }
  return -1;
}

TEST(AdmissionContract, ALargeBodyWithoutAValidBearerIsRefusedBeforeItIsRead) {
  ServiceProcess service;
  constexpr uint64_t kAnnounced = 100ull * 1024 * 1024;
  // The three loops give 2 x 2 x 3 = 12 cases, each on a connection of its own, since the service
  // is expected to close it after refusing.
  for (const bool expect_continue : {false, true}) {
    for (const std::string& token : {std::string(), std::string("tvn_at_not-a-token")}) {
      for (const std::string path : {"/ingest/upload?source=chatgpt", "/chat", "/preferences"}) {
        SCOPED_TRACE(path + (token.empty() ? " without a bearer" : " with a bad bearer") +
                     (expect_continue ? ", waiting for 100 Continue" : ""));
        RawConnection connection(service.port());
        ASSERT_TRUE(connection.connected());
        connection.send_some(request_head(path == "/preferences" ? "PATCH" : "POST", path, kAnnounced, token,
                                          expect_continue));
        // A client that asked to be told to go on sends nothing more until it is; it must never be.
        if (!expect_continue) connection.send_some(std::string(64 * 1024, '['));
        // The answer comes while the client still has almost all of its body to send.
        const std::string answer = connection.read_for(milliseconds(3000));
        // Looking at the very start of the answer also proves that no "100 Continue" came before
        // the refusal.
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 401") || answer.starts_with("HTTP/1.1 413")) << answer;
        // The rest of the announced body was never read, so the connection cannot carry another
        // request: those bytes would be taken for its start.
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
      }
    }
  }
  // A signed-in client's small request on a fresh connection is served as before.
  auto client = service.client();
  const auto user = sign_in_through_form(*client, "still@example.com");
  EXPECT_EQ(
      client
          ->Patch("/preferences", bearer(user.access_token), R"({"preferences":{"a":1}})", "application/json")
          ->status,
      200);
  // And one that waits to be told to go on is told so, then served.
  const std::string body = R"({"preferences":{"b":2}})";
  RawConnection waiting(service.port());
  ASSERT_TRUE(waiting.connected());
  waiting.send_some(request_head("PATCH", "/preferences", body.size(), user.access_token, true));
  // The connection stays open here, so read_for uses its whole 500 ms; the body goes out only
  // after that.
  EXPECT_TRUE(waiting.read_for(milliseconds(500)).starts_with("HTTP/1.1 100 Continue"));
  waiting.send_some(body);
  EXPECT_TRUE(waiting.read_for(milliseconds(1000)).starts_with("HTTP/1.1 200"));
}

TEST(AdmissionContract, AnExpiredTokenWithASmallBodyStillGetsA401ItsClientCanRefreshOn) {
  ServiceProcess service;
  auto client = service.client();
  const auto user = sign_in_through_form(*client, "small@example.com");
  ASSERT_EQ(client->Post("/__test__/expire-tokens", "{}", "application/json")->status, 200);
  const auto refused =
      client->Post("/chat", bearer(user.access_token), R"({"message":"hi"})", "application/json");
  // The result is empty if the connection broke before an answer came, so this has to hold before
  // the status is read.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(json::parse(refused->body)["error"]["code"], "unauthorized");
  // The same connection carries the refresh.
  EXPECT_EQ(
      client->Post("/auth/refresh", json{{"refresh_token", user.refresh_token}}.dump(), "application/json")
          ->status,
      200);
}

TEST(AdmissionContract, ATokenlessFloodOfLargeBodiesLeavesMemoryBounded) {
  ServiceProcess service;
  auto client = service.client();
  // One request is served before the first measurement, so what the service allocates for it is
  // not counted as growth.
  ASSERT_EQ(client->Get("/health")->status, 200);
  const int64_t before = resident_kib(service.pid());
  constexpr int kClients = 16;
  std::vector<std::thread> flood;
  // Atomic because the client threads add to it at the same time; it is compared only after they
  // have all been joined.
  std::atomic<int> refused = 0;
  for (int i = 0; i < kClients; ++i) {
    flood.emplace_back([&] {
      RawConnection connection(service.port());
      connection.send_some(request_head("POST", "/ingest/upload?source=chatgpt", 100ull * 1024 * 1024));
      // Each pushes 4 MB after its head; the service keeps none of it.
      connection.send_some(std::string(4 * 1024 * 1024, 'x'));
      // A connection that failed or got no answer is simply not counted, and the check against
      // kClients then fails.
      if (connection.read_for(milliseconds(3000)).starts_with("HTTP/1.1 401")) ++refused;
    });
  }
  for (auto& thread : flood) thread.join();
  EXPECT_EQ(refused, kClients);
  // The limit is 24 x 1024 = 24576 KiB of growth. The sixteen bodies come to 65536 KiB, so keeping
  // even half of them would go over it.
  const int64_t after = resident_kib(service.pid());
  // Keeping the bodies would have cost 16 x 4 MB.
  EXPECT_LT(after - before, 24 * 1024) << "resident before " << before << " KiB, after " << after << " KiB";
  EXPECT_EQ(client->Get("/health")->status, 200);
}

TEST(AdmissionContract, ConnectionsOverTheCapsAreRefusedClearlyAndServedAgainOnceOthersClose) {
  ServiceProcess service(ServiceOptions{.extra_args = {"--max-connections", "4"}});
  std::vector<std::unique_ptr<RawConnection>> held;
  // These send nothing: an open connection has to count against the cap before any request arrives
  // on it.
  for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<RawConnection>(service.port()));
  // connect can succeed before the service has accepted the connection, so it gets time to count
  // all four.
  std::this_thread::sleep_for(milliseconds(200));
  {
    // The block closes this connection before the held ones are released.
    RawConnection over(service.port());
    over.send_some("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string answer = over.read_for(milliseconds(3000));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503")) << answer;
    EXPECT_NE(answer.find("too_many_connections"), std::string::npos) << answer;
  }
  held.clear();
  // The sockets are closed by now, but the service needs a moment to notice and free their places.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(service.client()->Get("/health")->status, 200);
}

TEST(AdmissionContract, OneClientAddressCannotTakeEveryConnection) {
  ServiceProcess service(ServiceOptions{.extra_args = {"--max-client-connections", "2"}});
  std::vector<std::unique_ptr<httplib::Client>> clients;
  for (int i = 0; i < 2; ++i) {
    clients.push_back(service.client());
    // Without keep-alive each connection would end with its answer, and the third client would
    // find a free place.
    clients.back()->set_keep_alive(true);
    ASSERT_EQ(clients.back()->Get("/health")->status, 200);
  }
  // It comes from the same address as the other two, which already hold the 2 connections allowed
  // to it.
  auto third = service.client();
  const auto refused = third->Get("/health");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(json::parse(refused->body)["error"]["code"], "too_many_connections");
}

// SIGTERM with an idle keep-alive client, and with open notification and run streams: the process exits
// within a second, and what it had committed is there on the next start.
TEST(AdmissionContract, SigtermStopsWithinASecondWhateverConnectionsAreOpen) {
  for (const bool streams : {false, true}) {
    SCOPED_TRACE(streams ? "open streams" : "an idle keep-alive client");
    ServiceProcess service(ServiceOptions{.pace_ms = 200});
    auto keep_alive = service.client();
    keep_alive->set_keep_alive(true);
    const auto user = sign_in_through_form(*keep_alive, "stop@example.com");
    ASSERT_EQ(keep_alive
                  ->Patch("/preferences", bearer(user.access_token), R"({"preferences":{"kept":true}})",
                          "application/json")
                  ->status,
              200);
    std::vector<std::thread> readers;
    Submission run;
    if (streams) {
      run = submit_chat(*keep_alive, user.access_token, {{"message", "a long story"}}, "key-stop");
      for (const std::string& path :
           {std::string("/notifications/stream"), "/runs/" + run.run_id + "/events"}) {
        // The path is copied because the loop's own string is gone before the thread ends. The
        // service and user are taken by reference, which holds because the readers are joined
        // before either goes away.
        readers.emplace_back([&service, &user, path] {
          auto reader = service.client();
          reader->set_read_timeout(30);
          // Returning true keeps the reader on the stream, so this call lasts until the stream
          // ends or the read times out.
          reader->Get(path, bearer(user.access_token), [](const char*, size_t) { return true; });
        });
      }
      // Gives both streams time to open, so that the signal finds them in progress.
      std::this_thread::sleep_for(milliseconds(500));
    }
    const auto signalled = steady_clock::now();
    service.stop();
    const auto took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - signalled);
    EXPECT_LT(took.count(), 1000);
    // The streams end with the service, which lets the readers return; they are joined before the
    // restart so that none of them meets the new process.
    for (auto& reader : readers) reader.join();

    service.restart();
    auto client = service.client();
    EXPECT_EQ(
        json::parse(client->Get("/preferences", bearer(user.access_token))->body)["preferences"]["kept"],
        true);
    if (streams) {
      // Reads the run's events from the start on the restarted service. The run was cut short by
      // the stop, so its last event has to report it as failed and not leave it looking active.
      const auto after = read_run_events(*client, user.access_token, run.run_id, 0);
      ASSERT_FALSE(after.frames.empty());
      EXPECT_EQ(after.frames.back()["data"]["state"], "failed");
    }
  }
}

}  // namespace
}  // namespace tavrin::service::testing

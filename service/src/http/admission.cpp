#include "http/admission.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace tavrin::service {
namespace {

// How many threads beyond the total cap may exist only to answer their connection's refusal.
constexpr size_t kRefusalThreads = 64;
// After a refusal the body still on its way is read into nothing for a moment: closing a connection with
// unread data resets it, and a client still sending might never see the answer.
constexpr auto kLingerTime = std::chrono::milliseconds(1000);
constexpr size_t kLingerBytes = 8 * 1024 * 1024;

// The connection the calling thread serves: whether it came in over the total cap, and the address it
// was counted under once its first request arrived.
struct ConnectionState {
  bool over_total = false;
  bool counted = false;
  bool over_client = false;
  std::optional<std::string> address;
};
thread_local ConnectionState t_connection;

}  // namespace

RouteAccess route_access(std::string_view path) {
  if (path.starts_with("/__test__/")) return RouteAccess::kTestControl;
  if (path == "/health" || path == "/models" || path.starts_with("/auth/") ||
      path.starts_with("/billing/checkout/") || path.starts_with("/billing/portal/") ||
      path.starts_with("/connections/oauth/consent/")) {
    return RouteAccess::kPublic;
  }
  return RouteAccess::kBearer;
}

size_t body_limit(std::string_view path) {
  if (path == "/ingest/upload") return kMaxUploadBytes;
  if (route_access(path) == RouteAccess::kPublic) return kPublicBodyBytes;
  return kMaxBodyBytes;
}

std::optional<uint64_t> declared_body_length(const httplib::Request& req) {
  const std::string encoding = req.get_header_value("Transfer-Encoding");
  if (encoding.find("chunked") != std::string::npos) return std::nullopt;
  const std::string length = req.get_header_value("Content-Length");
  if (length.empty()) return 0;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), value);
  // An unreadable length is refused by the library itself; treat it as unknown here.
  if (error != std::errc() || end != length.data() + length.size()) return std::nullopt;
  return value;
}

void ConnectionThreads::enqueue(std::function<void()> fn) {
  bool over_total = false;
  {
    std::unique_lock lock(mutex_);
    // Back-pressure past the refusal threads: the connection waits in the kernel's listen queue.
    changed_.wait(lock, [this] { return active_ < caps_.total + kRefusalThreads; });
    over_total = active_ >= caps_.total;
    ++active_;
  }
  std::thread([this, over_total, fn = std::move(fn)] {
    t_connection = ConnectionState{over_total, false, false, std::nullopt};
    fn();
    release(t_connection.address, t_connection.counted);
  }).detach();
}

void ConnectionThreads::release(const std::optional<std::string>& address, bool counted) {
  std::lock_guard lock(mutex_);
  if (address && counted) {
    if (auto it = per_address_.find(*address); it != per_address_.end() && --it->second == 0) {
      per_address_.erase(it);
    }
  }
  --active_;
  changed_.notify_all();
}

void ConnectionThreads::shutdown() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return active_ == 0; });
}

bool ConnectionThreads::admit(const std::string& remote_addr) {
  if (t_connection.over_total) return false;
  if (!t_connection.address) {
    std::lock_guard lock(mutex_);
    t_connection.address = remote_addr;
    const size_t count = ++per_address_[remote_addr];
    t_connection.counted = true;
    t_connection.over_client = count > caps_.per_client;
  }
  return !t_connection.over_client;
}

void answer_and_close(const httplib::Request& req, httplib::Response& res, const Refusal& refusal,
                      ErrorForm form) {
  httplib::Response shaped;
  send_refusal(shaped, refusal, form);
  auto body = std::make_shared<std::string>(std::move(shaped.body));
  res.status = refusal.status;
  res.set_header("Connection", "close");
  // A provider that writes the whole answer and then reports failure: the library sends every byte and
  // then drops the connection instead of reading the rest of the request as the next one.
  res.set_content_provider(body->size(), "application/json; charset=utf-8",
                           [body, local = req.local_port, remote = req.remote_port](
                               size_t offset, size_t length, httplib::DataSink& sink) {
                             if (sink.write(body->data() + offset, length))
                               discard_rest_of_request(local, remote);
                             return false;
                           });
}

namespace {

int port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  return -1;
}

// Calls visit(fd, peer port) for every connected socket of this process whose local port is `port`.
template <class Visit>
void for_each_connection(int port, Visit visit) {
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", failed)) {
    int fd = -1;
    const std::string name = entry.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || port_of(local) != port) continue;
    sockaddr_storage peer{};
    size = sizeof peer;
    // Only accepted connections have a peer; the listening socket has none.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
    if (!visit(fd, port_of(peer))) return;
  }
}

}  // namespace

void discard_rest_of_request(int local_port, int remote_port) {
  int connection = -1;
  for_each_connection(local_port, [&](int fd, int peer_port) {
    if (peer_port != remote_port) return true;
    connection = fd;
    return false;
  });
  if (connection < 0) return;
  // The answer is complete: the client may read it while what it still sends is read here into nothing.
  ::shutdown(connection, SHUT_WR);
  char discarded[16 * 1024];
  size_t total = 0;
  const auto deadline = std::chrono::steady_clock::now() + kLingerTime;
  while (total < kLingerBytes) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{connection, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t got = ::recv(connection, discarded, sizeof discarded, MSG_DONTWAIT);
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
}

void shut_down_connections(int port) {
  for_each_connection(port, [](int fd, int) {
    ::shutdown(fd, SHUT_RDWR);
    return true;
  });
}

}  // namespace tavrin::service

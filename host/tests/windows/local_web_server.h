// A plain-HTTP server on an ephemeral loopback port, in the test's own process: each path answers
// with a fixed status, headers and body, or never answers at all. It notes every path asked for, so
// a test can tell that a download was never even requested.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::host::testing {

// Tests fill this by position, as in {200, body, {}, false, size}, so the order of the fields
// counts; those left off the end keep their defaults.
struct WebAnswer {
  int status = 200;
  std::string body;
  std::vector<std::string> headers;  // "Name: value"
  bool stall = false;                // read the request, then say nothing until the server stops
  std::size_t announced = 0;         // above the body's size: send the body, then hold the rest back
};

// One thread serves one connection at a time, so an answer that stalls or is held back keeps later
// requests waiting until the server is destroyed.
class LocalWebServer {
 public:
  LocalWebServer() {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    int length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    // The bind asked for port 0, so the system chose the port and getsockname reads it back. This
    // comes before the thread starts, so url() works as soon as the constructor returns.
    port_ = ::ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~LocalWebServer() {
    // The flag goes first: it ends the waits in handle(), while closing the listener makes a
    // blocked accept fail. Only after the join may the members the thread uses go away.
    stopping_ = true;
    ::closesocket(listener_);
    thread_.join();
    ::WSACleanup();
  }

  LocalWebServer(const LocalWebServer&) = delete;
  LocalWebServer& operator=(const LocalWebServer&) = delete;

  // May be called while the server runs; a second answer for the same path replaces the first.
  void answer(const std::string& path, WebAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  std::vector<std::string> requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }

 private:
  void serve() {
    while (!stopping_) {
      SOCKET client = ::accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      handle(client);
      ::closesocket(client);
    }
  }

  void handle(SOCKET client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    const auto start = request.find(' ') + 1;
    // For "GET /release.json HTTP/1.1" start is 4 and the next space is at 17, which gives the 13
    // characters of the path.
    const std::string path = request.substr(start, request.find(' ', start) - start);
    WebAnswer answer{404, "not here", {}, false, 0};
    {
      std::lock_guard lock(mutex_);
      // Noted before the lookup, so paths that get a 404 or a stall are listed too, and repeated
      // requests appear repeatedly.
      requested_.push_back(path);
      // Copied so that the lock is free during a stall; otherwise requested() and answer() would
      // block with it.
      if (auto found = answers_.find(path); found != answers_.end()) answer = found->second;
    }
    if (answer.stall) {
      while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return;
    }
    // With a body of 1000 bytes and 5000 announced, the header says 5000 and the client keeps
    // waiting for the other 4000.
    const std::size_t length = std::max(answer.announced, answer.body.size());
    std::string response = "HTTP/1.1 " + std::to_string(answer.status) +
                           " Answer\r\nContent-Length: " + std::to_string(length) +
                           "\r\nConnection: close\r\n";
    for (const auto& header : answer.headers) response += header + "\r\n";
    response += "\r\n" + answer.body;
    for (std::size_t sent = 0; sent < response.size();) {
      const int wrote = ::send(client, response.data() + sent, static_cast<int>(response.size() - sent), 0);
      if (wrote <= 0) return;
      sent += static_cast<std::size_t>(wrote);
    }
    while (length > answer.body.size() && !stopping_)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::shutdown(client, SD_SEND);
  }

  SOCKET listener_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, WebAnswer> answers_;
  std::vector<std::string> requested_;
  std::thread thread_;
};

}  // namespace tavrin::host::testing

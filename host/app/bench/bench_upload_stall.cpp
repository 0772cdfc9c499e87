// How long one bridge message holds the window's main loop while a 100 MB body goes to the local
// service: sent whole (one message with the base64 body), and sent in pieces through http:upload.
// Measures the host's share only: the message's JSON and base64 decoding and the hand-over to the
// HTTP facility, not the web view's own copy of the message into this process.
#include <glib.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "app/facility_commands.h"
#include "app/gobject_ptr.h"
#include "core/command_router.h"
#include "tests/fake_window_port.h"

namespace {

using namespace tavrin::host;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr std::size_t kBodyBytes = 100 * 1024 * 1024;
constexpr std::size_t kPieceBytes = 768 * 1024;  // 1 MiB of base64 per message

std::string base64(std::string_view bytes) {
  GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
  return encoded.get();
}

struct Measured {
  double longestMs = 0;
  double totalMs = 0;
  int messages = 0;
  std::size_t received = 0;
};

class Sender {
 public:
  Sender(CommandRouter& router, testing::FakeWindowPort& port)
      : router_(router), port_(port), key_(testing::pageKey(router)) {}

  // Dispatches one message as the page would post it, timing only the dispatch (the main loop's
  // share), and waits for its answer.
  json send(Measured& measured, const std::string& name, json args) {
    const std::string text = json{{"name", name}, {"args", std::move(args)}, {"key", key_}}.dump();
    auto answer = std::make_shared<std::optional<std::string>>();
    const auto start = Clock::now();
    router_.receive(text, [answer](std::string reply) { *answer = std::move(reply); });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    measured.longestMs = std::max(measured.longestMs, ms);
    measured.totalMs += ms;
    ++measured.messages;
    while (!*answer) {
      port_.runQueued();
      if (!*answer) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    json reply = json::parse(**answer);
    return reply.contains("ok") ? reply["ok"] : json{{"error", reply["error"]}};
  }

 private:
  CommandRouter& router_;
  testing::FakeWindowPort& port_;
  std::string key_;
};

}  // namespace

int main() {
  httplib::Server peer;
  std::size_t lastReceived = 0;
  peer.Post("/import", [&](const httplib::Request& req, httplib::Response& res) {
    lastReceived = req.body.size();
    res.set_content("{}", "application/json");
  });
  const int port = peer.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { peer.listen_after_bind(); });
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/import";

  Facilities facilities;
  addHttpCommands(facilities, std::make_shared<HttpFacility>(std::vector{*parseAllowedOrigin(url)}));
  auto window = std::make_shared<testing::FakeWindowPort>();
  CommandRouter router(window, std::move(facilities), nullptr);
  Sender sender(router, *window);

  const std::string body(kBodyBytes, 'x');
  const json request = {{"method", "POST"}, {"url", url}, {"headers", json::array()}};
  auto finish = [&](Measured& m, const std::string& id) {
    for (;;) {
      json part = sender.send(m, "http:read", {{"requestId", id}});
      if (!part.is_object() || part.contains("error") || part.value("done", true)) break;
    }
    m.received = lastReceived;
  };

  Measured whole;
  json single = request;
  single["requestId"] = "whole";
  single["body"] = base64(body);
  sender.send(whole, "http:fetch", std::move(single));
  finish(whole, "whole");

  Measured pieces;
  for (std::size_t offset = 0; offset < body.size(); offset += kPieceBytes) {
    sender.send(
        pieces, "http:upload",
        {{"requestId", "pieces"}, {"chunk", base64(std::string_view(body).substr(offset, kPieceBytes))}});
  }
  json uploaded = request;
  uploaded["requestId"] = "pieces";
  uploaded["body"] = nullptr;
  uploaded["uploaded"] = true;
  sender.send(pieces, "http:fetch", std::move(uploaded));
  finish(pieces, "pieces");

  std::printf("100 MB upload, longest main-loop hold per message (goal under 50 ms):\n");
  for (const auto& [name, m] : {std::pair{"one message", whole}, std::pair{"http:upload pieces", pieces}}) {
    std::printf("  %-20s longest %8.1f ms   total %8.1f ms over %4d messages   peer got %zu bytes\n", name,
                m.longestMs, m.totalMs, m.messages, m.received);
  }
  peer.stop();
  serving.join();
  return 0;
}

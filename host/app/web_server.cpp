/*
 * Turns a HOST:PORT text into a loopback HTTP server that answers GET requests from the content
 * table. The address is checked first, then the port is bound, and only then is the URL printed,
 * so it names a port already held. The call then blocks while serving.
 */
#include "app/web_server.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <charconv>
#include <cstdio>

#include "core/content_lookup.h"

namespace tavrin::host {

std::optional<ListenAddress> parseLoopbackAddress(std::string_view text) {
  // Splits at the last colon because an IPv6 host has colons of its own: "[::1]:1430" gives
  // "[::1]" and "1430".
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string host(text.substr(0, colon));
  const std::string_view portText = text.substr(colon + 1);
  int port = -1;
  auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The number must fill the whole text: "80x" stops early and an empty port is an error, so both
  // are refused.
  if (error != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535) {
    return std::nullopt;
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4{};
  const bool loopback = host == "localhost" || host == "::1" ||
                        (inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127);
  if (!loopback) return std::nullopt;
  return ListenAddress{host, port};
}

int runWebServer(std::string_view address, std::span<const ContentEntry> table) {
  auto listen = parseLoopbackAddress(address);
  if (!listen) {
    std::fprintf(stderr, "tavrin --web needs a loopback address and port, such as 127.0.0.1:1430\n");
    return 2;
  }
  httplib::Server server;
  // The span is copied, not the entries, so the table must outlive the server.
  server.Get(".*", [table](const httplib::Request& request, httplib::Response& response) {
    auto served = serveContent(table, request.path);
    if (!served) {
      response.status = 404;
      return;
    }
    response.set_content(served->body, served->contentType.c_str());
  });
  // Port 0 lets the system pick a free port, which is why the URL prints this value and not the
  // requested one.
  const int port = listen->port == 0                                 ? server.bind_to_any_port(listen->host)
                   : server.bind_to_port(listen->host, listen->port) ? listen->port
                                                                     : -1;
  if (port <= 0) {
    std::fprintf(stderr, "tavrin --web could not listen on %.*s\n", static_cast<int>(address.size()),
                 address.data());
    return 1;
  }
  const bool bracket = listen->host.find(':') != std::string::npos;
  std::printf("Serving Tavrin at http://%s%s%s:%d/\n", bracket ? "[" : "", listen->host.c_str(),
              bracket ? "]" : "", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}

}  // namespace tavrin::host

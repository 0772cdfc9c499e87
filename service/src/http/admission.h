// What the service decides about a connection or a request before it reads any body: how many connections
// it serves at once (in all and per client address), how large a body each route may send, and which
// routes need a valid bearer before their body is read at all.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_support.h"
#include "http/service_config.h"

namespace tavrin::service {

// Bodies up to this size are read before the route checks the bearer, so a client whose access token just
// expired gets its 401 on a connection it can keep using; anything larger needs a valid bearer first.
inline constexpr size_t kReadBeforeAuthBytes = 64 * 1024;
// Sign-in, health and the local payment and consent pages take small forms and JSON only.
inline constexpr size_t kPublicBodyBytes = 64 * 1024;

enum class RouteAccess { kPublic, kBearer, kTestControl };

// Which routes answer without a bearer (their handlers know what else they need).
RouteAccess route_access(std::string_view path);

// The largest body a route takes: history uploads take a whole export, public routes a small form.
size_t body_limit(std::string_view path);

// The body length a request announced: its Content-Length, or nothing for a chunked body (whose length
// is unknown until it has been read). Zero without either.
std::optional<uint64_t> declared_body_length(const httplib::Request& req);

// One thread per connection (long-lived event streams must not starve other requests), at most `caps.total`
// of them serving; a connection over a cap is answered 503 at its first request and closed. A few threads
// beyond the cap carry those refusals; past them new connections wait in the listen queue.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(ConnectionCaps caps) : caps_(caps) {}
  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

  // For the request running on the calling thread: false when its connection is over a cap (it is then
  // counted for its address the first time this is asked).
  bool admit(const std::string& remote_addr);

 private:
  void release(const std::optional<std::string>& address, bool counted);

  ConnectionCaps caps_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t active_ = 0;
  std::map<std::string, size_t> per_address_;
};

// Answers the request now and closes its connection afterwards, without reading the body it was about to
// send. The answer is whole (with its length); what the client still sends is discarded, never kept.
void answer_and_close(const httplib::Request& req, httplib::Response& res, const Refusal& refusal,
                      ErrorForm form = ErrorForm::kNested);

// Ends the sending side of the connection between the two ports and reads what the client still sends into
// nothing, for at most a second and 8 MiB: a connection closed with unread data is reset, and the client
// could lose the answer before reading it.
void discard_rest_of_request(int local_port, int remote_port);

// Ends every connection the server on `port` still holds (idle keep-alive connections wait in the library
// for up to a minute otherwise); used once the server has stopped accepting.
void shut_down_connections(int port);

}  // namespace tavrin::service

// The host's HTTP facility: the interface layer's requests to the service leave the process here,
// restricted to the allowed origins. One worker thread drives every transfer through libcurl's
// multi interface; response bodies are handed out chunk by chunk as the page asks for them, and
// a transfer whose buffer is full is paused until the page reads again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/http_allowlist.h"
#include "platform/result.h"

namespace tavrin::host {

inline constexpr const char* kRequestCancelled = "Request cancelled";

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
  // A body that came in pieces: joined into `body` on the facility's own thread, so the caller's
  // thread never copies a large body whole.
  std::vector<std::string> bodyPieces{};
};

struct HttpResponseHead {
  std::string id;  // the caller's id for the request
  long status = 0;
  std::string statusText;
  std::string url;  // after redirects
  HttpHeaders headers;
  bool hasBody = true;  // false for 101, 103, 204, 205, 304 and HEAD
};

struct BodyChunk {
  bool done = false;
  std::string bytes;
};

template <typename T>
using HttpOutcome = Result<T>;

using FetchCallback = std::function<void(HttpOutcome<HttpResponseHead>)>;
using ReadCallback = std::function<void(HttpOutcome<BodyChunk>)>;

// True for the statuses whose responses never carry a body.
bool isNullBodyStatus(long status);

class HttpFacility {
 public:
  explicit HttpFacility(std::vector<AllowedOrigin> allowed);
  ~HttpFacility();  // cancels everything still open; pending callbacks fail with "Request cancelled"
  HttpFacility(const HttpFacility&) = delete;
  HttpFacility& operator=(const HttpFacility&) = delete;

  // The caller names each request with an id of its choosing (unique among its open requests), so
  // it can cancel the request before the head arrives. Every callback runs once, on the facility's
  // worker thread; it must not block.
  void fetch(std::string id, HttpRequest request, FetchCallback done);
  void read(std::string id, ReadCallback done);
  void cancel(std::string id);
  void cancelAll();  // e.g. when the page that started the requests goes away

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::host

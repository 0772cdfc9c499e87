// Receives the browser's sign-in redirect on the loopback interface and hands back code and state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrin::host {

inline constexpr std::string_view kCallbackPage =
    "<!doctype html><meta charset=\"utf-8\"><body style=\"font:16px "
    "system-ui;padding:3rem;text-align:center\">"
    "You're signed in. You can close this window and return to Tavrin.</body>";

struct CaptureOptions {
  std::uint16_t port = 4747;
  std::chrono::milliseconds waitLimit = std::chrono::seconds(300);
  std::chrono::milliseconds pollInterval = std::chrono::milliseconds(150);
  // How long an accepted connection may take to send its first bytes. A browser sends its request
  // right after connecting; this only stops a silent connection from holding the call.
  std::chrono::milliseconds firstBytesWait = std::chrono::seconds(10);
  // Opens the authorize address in the user's browser; failures are ignored (the wait then times
  // out). Defaults to the system's default handler.
  std::function<void(const std::string&)> openAddress;
};

// Listens on 127.0.0.1:{port}, opens the address, accepts exactly one connection, answers it with
// kCallbackPage and returns {"code":...,"state":...} as JSON text, values exactly as they stood in
// the request-target.
Result<std::string> captureLoginCallback(const std::string& authorizeUrl, const CaptureOptions& options = {});

// The value of the first `name=` parameter of a query (no percent-decoding, "+" left alone); a
// parameter without "=" has the empty value. nullopt when no key matches exactly.
std::optional<std::string_view> queryParam(std::string_view query, std::string_view name);

// The request-target of an HTTP request's first line; the empty text when there is none.
std::string_view requestTarget(std::string_view request);

// The query of a request-target: after its first "?" and before a second one.
std::string_view targetQuery(std::string_view target);

// What the redirect means: the JSON answer, or the failure it carries.
Result<std::string> interpretCallbackTarget(std::string_view target);

}  // namespace tavrin::host

// Receives the browser's sign-in redirect on the loopback interface and hands back code and state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/wake_signal.h"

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

inline constexpr const char* kSignInCancelled = "Sign-in cancelled";

// Ends the captures waiting for a browser, from any thread, so "Sign in" can be pressed again at
// once (a capture holds the port until it ends).
class CaptureCanceller {
 public:
  // Every capture waiting now fails with kSignInCancelled. Returns once their listeners are closed,
  // or after `waitForEnd` at the latest (zero: at once, for callers that must not block).
  void cancel(std::chrono::milliseconds waitForEnd);

  // Held by a capture while it listens; the capture wakes when `signal` is raised.
  class Registration {
   public:
    Registration(CaptureCanceller& owner, std::shared_ptr<WakeSignal> signal);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    CaptureCanceller& owner_;
    std::shared_ptr<WakeSignal> signal_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<std::shared_ptr<WakeSignal>> waiting_;
};

// Listens on 127.0.0.1:{port} and [::1]:{port} (where the machine has IPv6 loopback: the redirect
// names localhost, which a browser may reach over either), opens the address, accepts exactly one
// connection, answers it with kCallbackPage and returns {"code":...,"state":...} as JSON text,
// values exactly as they stood in the request-target. A canceller, when given, can end the wait.
Result<std::string> captureLoginCallback(const std::string& authorizeUrl, const CaptureOptions& options = {},
                                         CaptureCanceller* canceller = nullptr);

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

// Wall-clock time, injectable so stores can be tested across expiry times.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tavrin::service {

using Clock = std::function<int64_t()>;  // milliseconds since the epoch

int64_t system_now_ms();

// ISO 8601 / RFC 3339 UTC text with milliseconds: 2026-03-01T09:05:07.042Z.
std::string iso8601(int64_t ms);

}  // namespace tavrin::service

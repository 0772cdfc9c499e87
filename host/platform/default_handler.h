// Opening an address with the system's default handler (the user's browser or mail program).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tavrin::host {

// True for http, https and mailto addresses (scheme case-insensitive), the only kinds the host hands
// to the system; anything else could start an arbitrary local handler.
bool isOpenableAddress(std::string_view address);

// The environment the handler starts with: the given one (NAME=VALUE entries, null-terminated) less
// the switches the app sets for its own web engine, which a browser on the same engine must not take.
std::vector<std::string> handlerEnvironment(const char* const* environment);

// Hands the address, whole and as one argument, to xdg-open without a shell, and returns without
// waiting for the handler. Fails for an address isOpenableAddress refuses or when xdg-open cannot
// be started.
Status openWithDefaultHandler(std::string_view address);

}  // namespace tavrin::host

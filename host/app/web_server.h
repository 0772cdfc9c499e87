// Browser mode: `tavrin --web HOST:PORT` serves the stored interface over loopback HTTP, with the
// same lookup as the window.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/content_table.h"

namespace tavrin::host {

struct ListenAddress {
  std::string host;
  int port = 0;
};

// Parses "127.0.0.1:1430", "localhost:0" or "[::1]:1430"; nullopt for anything that is not a
// loopback address with a port.
std::optional<ListenAddress> parseLoopbackAddress(std::string_view text);

// Serves until the process is stopped; returns the exit code.
int runWebServer(std::string_view address, std::span<const ContentEntry> table);

}  // namespace tavrin::host

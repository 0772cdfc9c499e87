// An address taken apart by the system's own URL parser (libcurl's on Linux, WinHTTP's on Windows),
// so every rule about addresses is decided on the same parsed parts the transfer will use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::host {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address in brackets
  long port = 0;       // the scheme's default when the address names none
  std::string path;    // without the query
};

// Nullopt for anything that is not an absolute address, or holds a NUL.
std::optional<UrlParts> parseUrlParts(std::string_view address);

// Resolves a reference (e.g. a redirect's Location) against the address it came from; nullopt when
// either cannot be parsed.
std::optional<std::string> resolveAddress(std::string_view base, std::string_view reference);

}  // namespace tavrin::host

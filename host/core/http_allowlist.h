// Which addresses the interface layer may reach through the host's HTTP facility. Decided on the
// parsed address (scheme, host, port, path), never on string prefixes, so user-info tricks like
// "http://127.0.0.1:3847@evil.example/" cannot pass.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/url_parts.h"
#include "platform/result.h"

namespace tavrin::host {

// One permitted base: every address with this scheme, host and port whose path lies under
// pathPrefix (which always ends in "/").
struct AllowedOrigin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  long port = 0;
  std::string pathPrefix;
};

// Parses a base address such as "http://127.0.0.1:3847" or "https://api.example.com/v1/".
std::optional<AllowedOrigin> parseAllowedOrigin(std::string_view base);

// The local service origin, plus the hosted service address when one is set. A hosted address that
// is not an http or https base fails: every request would otherwise be refused at run time.
Result<std::vector<AllowedOrigin>> allowedOriginsOf(std::string_view localService,
                                                    std::string_view hostedService);

// allowedOriginsOf the build settings; the start-up has refused to run when they fail, so here only
// the origins that parse.
std::vector<AllowedOrigin> defaultAllowedOrigins();
Result<std::vector<AllowedOrigin>> configuredAllowedOrigins();

bool isAddressAllowed(std::string_view address, std::span<const AllowedOrigin> allowed);

}  // namespace tavrin::host

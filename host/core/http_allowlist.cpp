#include "core/http_allowlist.h"

#include <algorithm>

#include "build_settings.h"
#include "core/url_parts.h"

namespace tavrin::host {

std::optional<AllowedOrigin> parseAllowedOrigin(std::string_view base) {
  auto parsed = parseUrlParts(base);
  if (!parsed) return std::nullopt;
  std::string prefix = parsed->path.empty() ? "/" : parsed->path;
  // "https://api.example.com/v1" covers "/v1/..." but not "/v1evil".
  if (prefix.back() != '/') prefix.push_back('/');
  return AllowedOrigin{parsed->scheme, parsed->host, parsed->port, prefix};
}

Result<std::vector<AllowedOrigin>> allowedOriginsOf(std::string_view localService,
                                                    std::string_view hostedService) {
  using R = Result<std::vector<AllowedOrigin>>;
  std::vector<AllowedOrigin> origins;
  auto usable = [](const std::optional<AllowedOrigin>& origin) {
    return origin && (origin->scheme == "http" || origin->scheme == "https") && !origin->host.empty();
  };
  auto local = parseAllowedOrigin(localService);
  if (!usable(local))
    return R::failure("the local service address does not parse: " + std::string(localService));
  origins.push_back(*local);
  if (!hostedService.empty()) {
    auto hosted = parseAllowedOrigin(hostedService);
    if (!usable(hosted)) {
      return R::failure("the hosted service address in the build settings is not an http or https address: " +
                        std::string(hostedService));
    }
    origins.push_back(*hosted);
  }
  return success(std::move(origins));
}

Result<std::vector<AllowedOrigin>> configuredAllowedOrigins() {
  return allowedOriginsOf(settings::kLocalServiceOrigin, settings::kServiceOrigin);
}

std::vector<AllowedOrigin> defaultAllowedOrigins() {
  auto configured = configuredAllowedOrigins();
  if (configured) return configured.value();
  return allowedOriginsOf(settings::kLocalServiceOrigin, "").value();
}

bool isAddressAllowed(std::string_view address, std::span<const AllowedOrigin> allowed) {
  auto parsed = parseUrlParts(address);
  if (!parsed) return false;
  const std::string path = parsed->path.empty() ? "/" : parsed->path;
  return std::any_of(allowed.begin(), allowed.end(), [&](const AllowedOrigin& origin) {
    return parsed->scheme == origin.scheme && parsed->host == origin.host && parsed->port == origin.port &&
           (path.starts_with(origin.pathPrefix) || path + "/" == origin.pathPrefix);
  });
}

}  // namespace tavrin::host

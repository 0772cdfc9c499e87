#include "core/http_allowlist.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "build_settings.h"

namespace tavrin::host {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlString {
  char* text = nullptr;
  ~CurlString() { curl_free(text); }
};

struct ParsedAddress {
  std::string scheme;
  std::string host;
  long port = 0;
  std::string path;
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  CurlString value;
  if (curl_url_get(url, which, &value.text, flags) != CURLUE_OK || !value.text) return std::nullopt;
  return std::string(value.text);
}

UrlHandle parseUrl(std::string_view address) {
  UrlHandle url(curl_url());
  if (!url) return nullptr;
  // curl_url_set needs a terminated string; an embedded NUL must not cut the address short.
  if (address.find('\0') != std::string_view::npos) return nullptr;
  const std::string text(address);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return nullptr;
  return url;
}

std::optional<ParsedAddress> parseAddress(std::string_view address) {
  UrlHandle url = parseUrl(address);
  if (!url) return std::nullopt;
  auto scheme = part(url.get(), CURLUPART_SCHEME);
  auto host = part(url.get(), CURLUPART_HOST);
  auto port = part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto path = part(url.get(), CURLUPART_PATH);
  if (!scheme || !host || !port || !path) return std::nullopt;
  char* end = nullptr;
  long portNumber = std::strtol(port->c_str(), &end, 10);
  if (end == port->c_str() || *end != '\0') return std::nullopt;
  return ParsedAddress{lower(*scheme), lower(*host), portNumber, *path};
}

}  // namespace

std::optional<AllowedOrigin> parseAllowedOrigin(std::string_view base) {
  auto parsed = parseAddress(base);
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
  return origins;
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
  auto parsed = parseAddress(address);
  if (!parsed) return false;
  const std::string path = parsed->path.empty() ? "/" : parsed->path;
  return std::any_of(allowed.begin(), allowed.end(), [&](const AllowedOrigin& origin) {
    return parsed->scheme == origin.scheme && parsed->host == origin.host && parsed->port == origin.port &&
           (path.starts_with(origin.pathPrefix) || path + "/" == origin.pathPrefix);
  });
}

std::optional<std::string> resolveAddress(std::string_view base, std::string_view reference) {
  UrlHandle url = parseUrl(base);
  if (!url || reference.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string ref(reference);
  if (curl_url_set(url.get(), CURLUPART_URL, ref.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return part(url.get(), CURLUPART_URL);
}

}  // namespace tavrin::host

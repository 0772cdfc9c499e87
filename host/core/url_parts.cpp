/*
 * Takes addresses apart and resolves references through libcurl's URL API. Both public functions
 * load the text into a CURLU handle with parseUrl, then copy what they need out of it with part. A
 * failure at any step becomes nullopt, so a caller gets a complete result or none.
 */
#include "core/url_parts.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace tavrin::host {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Frees the text curl_url_get allocated on every way out of part; curl_free accepts null.
struct CurlString {
  char* text = nullptr;
  ~CurlString() { curl_free(text); }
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
  // With flags 0 libcurl guesses no scheme, so "example.com/a" is refused.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return nullptr;
  return url;
}

}  // namespace

std::optional<UrlParts> parseUrlParts(std::string_view address) {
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
  return UrlParts{lower(*scheme), lower(*host), portNumber, *path};
}

std::optional<std::string> resolveAddress(std::string_view base, std::string_view reference) {
  UrlHandle url = parseUrl(base);
  if (!url || reference.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string ref(reference);
  if (curl_url_set(url.get(), CURLUPART_URL, ref.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return part(url.get(), CURLUPART_URL);
}

}  // namespace tavrin::host

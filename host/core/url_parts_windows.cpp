#include <shlwapi.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cwctype>
#include <vector>

#include "core/url_parts.h"
#include "platform/windows/wide_text.h"

namespace tavrin::host {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// RFC 3986's removal of "." and ".." segments, as libcurl applies it: "/v1/../admin" is "/admin".
std::string withoutDotSegments(std::string_view path) {
  std::vector<std::string_view> kept;
  bool endsInFolder = false;
  while (!path.empty()) {
    if (path.front() == '/') path.remove_prefix(1);
    const auto end = path.find('/');
    const std::string_view segment = path.substr(0, end);
    path.remove_prefix(end == std::string_view::npos ? path.size() : end);
    endsInFolder = segment == "." || segment == "..";
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (segment != ".") {
      kept.push_back(segment);
    }
  }
  std::string out;
  for (auto segment : kept) out += "/" + std::string(segment);
  if (endsInFolder || out.empty()) out += "/";
  return out;
}

// WinHTTP reads the port with atoi, so "host:3847.evil.example" would pass as port 3847 of "host":
// whatever follows the last colon of the authority (outside an IPv6 address's brackets) must be digits.
bool portIsDigits(std::string_view address) {
  const auto start = address.find("://");
  if (start == std::string_view::npos) return false;
  std::string_view authority = address.substr(start + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (const auto bracket = authority.rfind(']'); bracket != std::string_view::npos)
    authority.remove_prefix(bracket + 1);
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return true;
  const std::string_view port = authority.substr(colon + 1);
  return port.size() <= 5 &&
         std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<UrlParts> parseUrlParts(std::string_view address) {
  if (address.empty() || address.find('\0') != std::string_view::npos || !portIsDigits(address))
    return std::nullopt;
  const std::wstring wide = widen(address);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  // Non-zero lengths ask for pointers into the text; the query is asked for so the path stops before it.
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return std::nullopt;
  if (parts.dwHostNameLength == 0) return std::nullopt;
  std::string host = lower(narrow(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength)));
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  std::string path = narrow(std::wstring_view(parts.lpszUrlPath, parts.dwUrlPathLength));
  // The parser may leave a fragment on the path when there is no query; neither is part of it.
  path = withoutDotSegments(path.substr(0, path.find_first_of("?#")));
  return UrlParts{lower(narrow(std::wstring_view(parts.lpszScheme, parts.dwSchemeLength))), std::move(host),
                  static_cast<long>(parts.nPort), std::move(path)};
}

std::optional<std::string> resolveAddress(std::string_view base, std::string_view reference) {
  if (!parseUrlParts(base) || reference.find('\0') != std::string_view::npos) return std::nullopt;
  const std::wstring wideBase = widen(base);
  const std::wstring wideReference = widen(reference);
  // Far beyond any address a release document has reason to name.
  std::vector<wchar_t> out(8192);
  DWORD length = static_cast<DWORD>(out.size());
  if (::UrlCombineW(wideBase.c_str(), wideReference.c_str(), out.data(), &length, 0) != S_OK)
    return std::nullopt;
  std::string resolved = narrow(std::wstring_view(out.data(), length));
  if (!parseUrlParts(resolved)) return std::nullopt;
  return resolved;
}

}  // namespace tavrin::host

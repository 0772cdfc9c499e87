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

}  // namespace

std::optional<UrlParts> parseUrlParts(std::string_view address) {
  if (address.empty() || address.find('\0') != std::string_view::npos) return std::nullopt;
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
  if (path.empty()) path = "/";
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

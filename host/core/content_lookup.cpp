/*
 * Finds the stored entry that answers a request path, unpacks its Brotli bytes and names its
 * content type. A request path is first reduced to a rooted path without query or fragment, then
 * tried in several spellings against the table. The table is only read and nothing is cached, so
 * each request decompresses its entry again.
 */
#include "core/content_lookup.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace tavrin::host {
namespace {

// Compares whole paths, case included, in table order, so the first of two equal paths wins. The
// returned copy still points at the table's own path and bytes.
std::optional<ContentEntry> findExact(std::span<const ContentEntry> table, std::string_view path) {
  auto it = std::find_if(table.begin(), table.end(), [&](const ContentEntry& e) { return e.path == path; });
  if (it == table.end()) return std::nullopt;
  return *it;
}

// "/terms?x=1#top" -> "/terms"; "terms" -> "/terms"; "/" stays "/".
std::string normalisePath(std::string_view requestPath) {
  auto cut = requestPath.find_first_of("?#");
  if (cut != std::string_view::npos) requestPath = requestPath.substr(0, cut);
  std::string path(requestPath);
  // A request of only "?x=1" is empty after the cut and becomes "/".
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// The order decides which file wins: "/terms" tries "/terms", "/terms.html", "/terms/index.html"
// and last "/index.html". That last candidate means an unknown path gets the start page instead of
// nothing, as long as the table holds one.
std::optional<ContentEntry> lookupContent(std::span<const ContentEntry> table, std::string_view requestPath) {
  const std::string path = normalisePath(requestPath);
  // "/" + "/index.html" would give "//index.html"; a trailing slash names the folder itself.
  const std::string folder = endsWith(path, "/") ? path.substr(0, path.size() - 1) : path;
  const std::array<std::string, 4> candidates = {path, path + ".html", folder + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    if (auto entry = findExact(table, candidate)) return entry;
  }
  return std::nullopt;
}

// Matches the end of the path, dot included, so ".mjs" is not taken for ".js" and the order of the
// table does not matter. The comparison is case-sensitive: "/A.PNG" falls through to the general
// binary type.
std::string_view contentTypeFor(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view contentType;
  };
  static constexpr std::array<Type, 14> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& type : kTypes) {
    if (endsWith(path, type.extension)) return type.contentType;
  }
  return "application/octet-stream";
}

std::optional<std::string> decompressEntry(const ContentEntry& entry) {
  // The unique_ptr frees the decoder on every way out, including a failed append.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::string out;
  std::array<uint8_t, 64 * 1024> buffer{};
  size_t availableIn = entry.compressedSize;
  const uint8_t* nextIn = entry.compressed;
  for (;;) {
    // The output window starts afresh each round, while availableIn and nextIn carry on where the
    // decoder stopped. After the call availableOut is the unused room, so buffer.size() -
    // availableOut is what this round produced: 65536 - 60000 appends 5536 bytes.
    size_t availableOut = buffer.size();
    uint8_t* nextOut = buffer.data();
    auto result =
        BrotliDecoderDecompressStream(decoder.get(), &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - availableOut);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    // Only a full buffer leads to another round. All the input was offered at the start, so a
    // request for more input can't be met and ends in nullopt.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // corrupt data, or input ended before the stream did
  }
}

std::optional<ServedContent> serveContent(std::span<const ContentEntry> table, std::string_view requestPath) {
  auto entry = lookupContent(table, requestPath);
  if (!entry) return std::nullopt;
  auto body = decompressEntry(*entry);
  if (!body) return std::nullopt;
  // The type comes from the entry that answered, not from the request: "/terms" answered by
  // "/terms.html" is sent as HTML.
  return ServedContent{std::string(entry->path), std::string(contentTypeFor(entry->path)), std::move(*body)};
}

}  // namespace tavrin::host

// Serving the stored interface: which table entry answers a request path, its content type, and
// its bytes, decompressed on demand.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/content_table.h"

namespace tavrin::host {

// The entry that answers a request path (query allowed, leading "/" optional). Tries the path,
// then path + ".html", then path + "/index.html", then "index.html"; nullopt only when the table
// has no "index.html" either.
std::optional<ContentEntry> lookupContent(std::span<const ContentEntry> table, std::string_view requestPath);

// The content type for a stored path, chosen by its extension.
std::string_view contentTypeFor(std::string_view path);

// Brotli-decompresses one entry; nullopt when the stored bytes are not a complete Brotli stream.
std::optional<std::string> decompressEntry(const ContentEntry& entry);

struct ServedContent {
  std::string path;  // the entry that answered, e.g. "/terms.html"
  std::string contentType;
  std::string body;
};

// lookupContent + decompressEntry + contentTypeFor in one step.
std::optional<ServedContent> serveContent(std::span<const ContentEntry> table, std::string_view requestPath);

}  // namespace tavrin::host

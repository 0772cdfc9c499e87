// The interface layer's files, Brotli-compressed into the program at build time.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::host {

struct ContentEntry {
  std::string_view path;  // from the site root, e.g. "/index.html"
  const unsigned char* compressed;
  std::size_t compressedSize;
};

// Defined in the generated source made by tools/pack-content.mjs.
std::span<const ContentEntry> contentEntries();

}  // namespace tavrin::host

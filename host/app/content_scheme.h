// The "tavrin:" scheme: the web view's pages come from the stored content table.
#pragma once

#include <webkit2/webkit2.h>

#include <span>

#include "core/content_table.h"

namespace tavrin::host {

inline constexpr const char* kContentScheme = "tavrin";
inline constexpr const char* kContentOrigin = "tavrin://localhost";

// Serves the table under the scheme and marks the scheme secure (so localStorage, crypto.subtle
// and module scripts work) and CORS-enabled.
void registerContentScheme(WebKitWebContext* context, std::span<const ContentEntry> table);

}  // namespace tavrin::host

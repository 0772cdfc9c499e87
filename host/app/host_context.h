// Everything the host knows about the application at start-up, fixed at build time: identity,
// the one window, the HTTP facility's permitted origins and the stored interface.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/content_table.h"
#include "core/http_allowlist.h"
#include "platform/result.h"

namespace tavrin::host {

struct WindowConfig {
  std::string label = "main";
  std::string content = "index.html";
  std::string title = "Tavrin";
  int width = 800;
  int height = 900;
  int minWidth = 400;
  int minHeight = 600;
};

struct HostContext {
  std::string productName;
  std::string version;
  std::string identifier;
  WindowConfig window;
  std::vector<AllowedOrigin> httpOrigins;
  std::span<const ContentEntry> content;
};

// Builds the context and checks the stored interface can be served, on a thread of its own with an
// 8 MiB stack. A failure carries the text the start-up stops with, before any window exists.
Result<HostContext> materialiseHostContext();

}  // namespace tavrin::host

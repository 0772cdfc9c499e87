// The single main window: the menu bar above the web view that shows the interface layer.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/app_menu.h"
#include "app/command_bridge.h"
#include "app/host_context.h"

namespace tavrin::host {

struct MainWindowOptions {
  MenuBar menu;
  std::function<void(std::string_view id)> onMenuEvent;
  std::function<void()> onPageStarted;  // a new page is loading: the old page's requests are moot
  bool automation = false;              // started by WebKitWebDriver
};

// Creates and shows the window labelled context.window.label, loading its content from the table.
// Closing it ends the GTK main loop.
void createMainWindow(const HostContext& context, CommandBridge& bridge, MainWindowOptions options);

// Makes the main window visible, then gives it the keyboard focus; a missing window is no error.
void revealMainWindow();

// Dispatches a host event to the page in the main window; does nothing without one.
void emitToMainWindow(std::string_view event, const nlohmann::json& payload);

// Starts moving the main window with the pointer, from a press the page saw at screen (x, y).
bool startMainWindowDrag(int screenX, int screenY);

// The main window's menu bar, or nullptr.
GtkWidget* mainMenuBar();

}  // namespace tavrin::host

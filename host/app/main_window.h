// The single main window: the menu bar above the web view that shows the interface layer.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_menu.h"
#include "app/close_handshake.h"
#include "app/gobject_ptr.h"
#include "app/host_context.h"
#include "app/signal_connection.h"

namespace tavrin::host {

class MainWindow;

struct MainWindowOptions {
  MenuBar menu;
  std::function<void(MainWindow& window, std::string_view id)> onMenuEvent;
  std::function<void()> onPageStarted;  // a new page is loading: the old page's requests are moot
  bool automation = false;              // started by WebKitWebDriver
};

// Everything here runs on the main loop only (checked in debug builds).
class MainWindow {
 public:
  // Builds the window labelled context.window.label with its menu and web view, not yet shown.
  MainWindow(const HostContext& context, MainWindowOptions options);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Where the bridge registers its handler and script, before show().
  WebKitUserContentManager* contentManager() const { return content_.get(); }

  // Loads the content and shows the window. Destroying it ends the GTK main loop.
  void show();

  // Makes the window visible, then gives it the keyboard focus; nothing once it is gone.
  void reveal();
  void hide();
  // Asks the page to close first, as the window's close button does.
  void close();
  // Dispatches a host event to the page. Main loop only.
  void emit(std::string_view event, const nlohmann::json& payload);
  // Runs a script in the page's main frame; nothing once the window is gone. Main loop only.
  void runScript(const std::string& script);
  // Starts moving the window with the pointer, from a press the page saw at screen (x, y).
  bool startDrag(int screenX, int screenY);
  // Asks where to save a file in the system's save dialog, over this window; answers the chosen path,
  // or nothing when the user cancelled or the window is gone. TAVRIN_TEST_SAVE_FOLDER, when set, is
  // taken as the answer (the file under its suggested name there), so the desktop tests need no dialog.
  void chooseSavePath(const std::string& suggestedName,
                      std::function<void(std::optional<std::filesystem::path>)> chosen);

  // Whether the main frame shows the application's own content (not a page the driver opened).
  bool showsOwnContent() const;

  GtkWidget* menuBar() const { return menuBar_; }
  WebKitWebView* view() const { return view_.get(); }

 private:
  bool runStandardItem(std::string_view id);
  void showAbout();
  gboolean decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

  MainWindowOptions options_;
  std::string productName_;
  std::string version_;
  std::string address_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<GtkWindow> window_;
  GtkWidget* menuBar_ = nullptr;  // owned by the window
  bool destroyed_ = false;
  std::unique_ptr<CloseHandshake> closing_;
  SignalConnections connections_;
};

}  // namespace tavrin::host

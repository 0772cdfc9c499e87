// The WebKit back end of the page's way into the host: the router's page script injected into the
// main frame at document start, where `window.__TAVRIN_HOST__.invoke(name, args)` posts its message
// to a WebKit script message handler; each message goes to the router, whose answer returns through
// the message's own reply. The routing itself (keys, pages, commands, refusals) is the router's.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "app/signal_connection.h"
#include "core/command_router.h"

namespace tavrin::host {

class MainWindow;

// The router's way back to a GTK window's page.
class GtkWindowPort final : public WindowPort {
 public:
  explicit GtkWindowPort(MainWindow& window) : window_(window) {}
  void runOnMainLoop(std::function<void()> task) override;
  void runScript(const std::string& script) override;
  bool pageIsOwn() const override;

 private:
  MainWindow& window_;  // outlives the main loop, after which nothing here is called
};

// How the page script reaches the WebKit handler: a function posting the message text whose promise
// resolves with the answer text.
extern const char* const kWebKitPostExpression;

class CommandBridge {
 public:
  // Registers the message handler and injects the router's page script into the manager's pages.
  // The manager and the router must outlive the bridge. Main loop only.
  CommandBridge(CommandRouter& router, WebKitUserContentManager* manager);
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

 private:
  SignalConnections connections_;
};

}  // namespace tavrin::host

// Closing the window first lets the page run its unload handlers (an incognito conversation is
// deleted there), then waits a moment so the requests they start can leave through the HTTP
// facility. A page that never answers, or a second close, ends the window at once.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/signal_connection.h"

namespace tavrin::host {

class CloseHandshake {
 public:
  // Takes over the window's close button; both must outlive this object.
  CloseHandshake(GtkWindow* window, WebKitWebView* view);

  // Asks the page to close, as the close button does; the window is destroyed once the page has
  // closed and its last requests had their moment, or after a limit.
  void request();

 private:
  GtkWindow* window_;
  WebKitWebView* view_;
  bool closing_ = false;
  SignalConnections connections_;
};

}  // namespace tavrin::host

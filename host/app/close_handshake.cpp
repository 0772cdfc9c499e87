#include "app/close_handshake.h"

namespace tavrin::host {
namespace {

constexpr guint kPageCloseLimitMs = 3000;
constexpr guint kLastRequestsGraceMs = 1000;

// The timer keeps its own reference, so the window it ends cannot go away under it.
void destroyWindowAfter(GtkWindow* window, guint milliseconds) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, milliseconds,
      [](gpointer target) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(target));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(window), g_object_unref);
}

}  // namespace

CloseHandshake::CloseHandshake(GtkWindow* window, WebKitWebView* view) : window_(window), view_(view) {
  connections_.connect<gboolean(GtkWidget*, GdkEvent*)>(
      window_, "delete-event", [this](GtkWidget*, GdkEvent*) -> gboolean {
        if (closing_) return FALSE;  // the second close: let the window go now
        request();
        return TRUE;
      });
  connections_.connect<void(WebKitWebView*)>(view_, "close", [this](WebKitWebView*) {
    gtk_widget_hide(GTK_WIDGET(window_));
    destroyWindowAfter(window_, kLastRequestsGraceMs);
  });
}

void CloseHandshake::request() {
  if (closing_) {
    gtk_widget_destroy(GTK_WIDGET(window_));
    return;
  }
  closing_ = true;
  destroyWindowAfter(window_, kPageCloseLimitMs);
  webkit_web_view_try_close(view_);
}

}  // namespace tavrin::host

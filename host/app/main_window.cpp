#include "app/main_window.h"

#include <webkit2/webkit2.h>

#include <string>

#include "app/content_scheme.h"
#include "app/gobject_ptr.h"
#include "core/content_lookup.h"
#include "platform/default_handler.h"

namespace tavrin::host {
namespace {

constexpr const char* kWindowLabel = "main";
constexpr const char* kWebViewKey = "tavrin-web-view";
constexpr const char* kMenuBarKey = "tavrin-menu-bar";

GtkWindow* findWindow(std::string_view label) {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l && !found; l = l->next) {
    if (label == gtk_widget_get_name(GTK_WIDGET(l->data))) found = GTK_WINDOW(l->data);
  }
  g_list_free(windows);
  return found;
}

WebKitWebView* mainWebView() {
  GtkWindow* window = findWindow(kWindowLabel);
  return window ? WEBKIT_WEB_VIEW(g_object_get_data(G_OBJECT(window), kWebViewKey)) : nullptr;
}

// The application icon, drawn from the page icon in the content table.
GObjectPtr<GdkPixbuf> applicationIcon(const HostContext& context) {
  auto icon = serveContent(context.content, "/tavrin-icon.svg");
  if (!icon) return nullptr;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  gdk_pixbuf_loader_set_size(loader.get(), 128, 128);
  const bool written = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(icon->body.data()), icon->body.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  return GObjectPtr<GdkPixbuf>(pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr);
}

struct AboutInfo {
  std::string productName;
  std::string version;
};

void showAbout(const AboutInfo& about) {
  GtkWindow* parent = findWindow(kWindowLabel);
  GtkWidget* dialog = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), about.productName.c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), about.version.c_str());
  if (parent) {
    if (GdkPixbuf* icon = gtk_window_get_icon(parent))
      gtk_about_dialog_set_logo(GTK_ABOUT_DIALOG(dialog), icon);
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

// What the standard items do; the ids onMenuEvent forwards are not among them.
bool runStandardItem(std::string_view id, const AboutInfo& about) {
  GtkWindow* window = findWindow(kWindowLabel);
  WebKitWebView* view = mainWebView();
  auto edit = [&](const char* command) {
    if (view) webkit_web_view_execute_editing_command(view, command);
    return true;
  };
  if (id == "close-window") {
    if (window) gtk_window_close(window);
  } else if (id == "quit") {
    gtk_main_quit();
  } else if (id == "undo") {
    return edit(WEBKIT_EDITING_COMMAND_UNDO);
  } else if (id == "redo") {
    return edit(WEBKIT_EDITING_COMMAND_REDO);
  } else if (id == "cut") {
    return edit(WEBKIT_EDITING_COMMAND_CUT);
  } else if (id == "copy") {
    return edit(WEBKIT_EDITING_COMMAND_COPY);
  } else if (id == "paste") {
    return edit(WEBKIT_EDITING_COMMAND_PASTE);
  } else if (id == "select-all") {
    return edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
  } else if (id == "minimize") {
    if (window) gtk_window_iconify(window);
  } else if (id == "zoom") {
    if (window) gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
  } else if (id == "about") {
    showAbout(about);
  } else {
    return false;
  }
  return true;
}

bool isOwnContent(const char* uri) {
  return uri && g_str_has_prefix(uri, (std::string(kContentScheme) + ":").c_str());
}

// The bridge is offered to the pages of this application only: the web view never navigates
// elsewhere. Outside links go to the user's browser instead.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer automation) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isOwnContent(uri)) return FALSE;
  if (automation && uri && g_str_equal(uri, "about:blank")) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (uri && webkit_navigation_action_is_user_gesture(action) && isOpenableAddress(uri)) {
    (void)openWithDefaultHandler(uri);
  }
  return TRUE;
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer options) {
  auto* opts = static_cast<MainWindowOptions*>(options);
  if (event == WEBKIT_LOAD_STARTED && opts->onPageStarted) opts->onPageStarted();
}

WebKitWebContext* createWebContext(const HostContext& context, bool automation) {
  // A persistent data folder of our own, so localStorage and the like survive restarts.
  GCharPtr dataDir(g_build_filename(g_get_user_data_dir(), context.identifier.c_str(), nullptr));
  GCharPtr cacheDir(g_build_filename(g_get_user_cache_dir(), context.identifier.c_str(), nullptr));
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", dataDir.get(), "base-cache-directory", cacheDir.get(), nullptr));
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data.get());
  registerContentScheme(web, context.content);
  webkit_web_context_set_automation_allowed(web, automation);
  return web;
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer version) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Tavrin");
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(static_cast<const char*>(version), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The driver's browsing context is the main window's view, not a new one.
  g_signal_connect(
      session, "create-web-view",
      G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* { return mainWebView(); }),
      nullptr);
}

// Closing the window first lets the page run its beforeunload handlers (an incognito conversation is
// deleted there), then waits a moment so the requests they start can leave through the HTTP facility.
// A page that never answers, or a second close, ends the window at once.
constexpr guint kPageCloseLimitMs = 3000;
constexpr guint kLastRequestsGraceMs = 1000;
constexpr const char* kClosingKey = "tavrin-closing";

gboolean destroyWindowSoon(gpointer window) {
  gtk_widget_destroy(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

gboolean onDeleteEvent(GtkWidget* window, GdkEvent*, gpointer view) {
  if (g_object_get_data(G_OBJECT(window), kClosingKey)) return FALSE;
  g_object_set_data(G_OBJECT(window), kClosingKey, GINT_TO_POINTER(1));
  g_timeout_add_full(G_PRIORITY_DEFAULT, kPageCloseLimitMs, destroyWindowSoon, g_object_ref(window),
                     g_object_unref);
  webkit_web_view_try_close(WEBKIT_WEB_VIEW(view));
  return TRUE;
}

void onPageClosed(WebKitWebView*, gpointer window) {
  gtk_widget_hide(GTK_WIDGET(window));
  g_timeout_add_full(G_PRIORITY_DEFAULT, kLastRequestsGraceMs, destroyWindowSoon, g_object_ref(window),
                     g_object_unref);
}

}  // namespace

void createMainWindow(const HostContext& context, CommandBridge& bridge, MainWindowOptions options) {
  auto* opts = new MainWindowOptions(std::move(options));
  const WindowConfig& config = context.window;

  WebKitWebContext* web = createWebContext(context, opts->automation);
  if (opts->automation) {
    g_signal_connect_data(
        web, "automation-started", G_CALLBACK(onAutomationStarted), g_strdup(context.version.c_str()),
        [](gpointer p, GClosure*) { g_free(p); }, GConnectFlags(0));
  }
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  bridge.install(content.get());
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                   content.get(), "is-controlled-by-automation", opts->automation, nullptr));
  g_object_unref(web);  // the view keeps its context
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), GINT_TO_POINTER(opts->automation));
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), opts);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, config.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.minWidth;
  limits.min_height = config.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (auto icon = applicationIcon(context)) gtk_window_set_icon(GTK_WINDOW(window), icon.get());
  g_object_set_data(G_OBJECT(window), kWebViewKey, view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(onDeleteEvent), view);
  g_signal_connect(view, "close", G_CALLBACK(onPageClosed), window);
  g_object_set_data_full(G_OBJECT(window), "tavrin-window-options", opts,
                         [](gpointer p) { delete static_cast<MainWindowOptions*>(p); });

  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window), accelerators);
  g_object_unref(accelerators);
  AboutInfo about{context.productName, context.version};
  GtkWidget* menuBar = realizeMenuBar(
      opts->menu, accelerators, [about](std::string_view id) { return runStandardItem(id, about); },
      opts->onMenuEvent);
  g_object_set_data(G_OBJECT(window), kMenuBarKey, menuBar);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), menuBar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), column);

  const std::string address = std::string(kContentOrigin) + "/" + config.content;
  webkit_web_view_load_uri(view, address.c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

void revealMainWindow() {
  GtkWindow* window = findWindow(kWindowLabel);
  if (!window) return;
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

void emitToMainWindow(std::string_view event, const nlohmann::json& payload) {
  WebKitWebView* view = mainWebView();
  if (!view) return;
  const std::string script = hostEventScript(event, payload);
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool startMainWindowDrag(int screenX, int screenY) {
  GtkWindow* window = findWindow(kWindowLabel);
  if (!window) return false;
  // The page saw the button press; the window manager takes over the pointer from here.
  gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, screenX, screenY, gtk_get_current_event_time());
  return true;
}

GtkWidget* mainMenuBar() {
  GtkWindow* window = findWindow(kWindowLabel);
  return window ? GTK_WIDGET(g_object_get_data(G_OBJECT(window), kMenuBarKey)) : nullptr;
}

}  // namespace tavrin::host

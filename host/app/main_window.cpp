/*
 * Builds the GTK window around the web view and carries out what the menu, the host commands and
 * the page ask of it. The constructor wires everything while nothing is loaded; show() then starts
 * the load, and from there signals drive the code. The destroyed_ flag is the shared state: the
 * first destruction sets it and quits the main loop, and later calls test it before touching the
 * widgets. Navigation is filtered so that the view stays on the application's own content, while
 * outside addresses go to the default handler.
 */
#include "app/main_window.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "app/content_scheme.h"
#include "app/main_loop.h"
#include "app/startup_trace.h"
#include "app/web_context.h"
#include "core/command_router.h"
#include "core/content_lookup.h"
#include "platform/default_handler.h"

namespace tavrin::host {
namespace {

// The application icon, drawn from the page icon in the content table.
GObjectPtr<GdkPixbuf> applicationIcon(const HostContext& context) {
  auto icon = serveContent(context.content, "/tavrin-icon.svg");
  // Without an icon entry the result is null, and the constructor then sets no window icon.
  if (!icon) return nullptr;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  gdk_pixbuf_loader_set_size(loader.get(), 128, 128);
  const bool written = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(icon->body.data()), icon->body.size(), nullptr);
  // The close runs even after a failed write, because a loader must be closed before its last
  // reference goes. It also completes the decoding, so the pixbuf is fetched only afterwards.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  // The loader owns the pixbuf it returns and is freed on leaving this function, so the caller
  // needs a reference of its own.
  return GObjectPtr<GdkPixbuf>(pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr);
}

bool isOwnContent(const char* uri) {
  // The colon is part of the prefix, so a longer scheme that merely begins with the same letters
  // does not match. A null address is not own content.
  return uri && g_str_has_prefix(uri, (std::string(kContentScheme) + ":").c_str());
}

// Takes the widget's reference for ourselves: a floating one is claimed, a toplevel's is shared.
template <class T>
GObjectPtr<T> claim(gpointer widget) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref_sink(widget)));
}

}  // namespace

MainWindow::MainWindow(const HostContext& context, MainWindowOptions options)
    : options_(std::move(options)),
      productName_(context.productName),
      version_(context.version),
      address_(std::string(kContentOrigin) + "/" + context.window.content),
      content_(webkit_user_content_manager_new()) {
  const WindowConfig& config = context.window;
  // The view does not exist yet, so the callback reads view_ when it is called rather than
  // capturing a pointer now; until the view is made it answers null.
  GObjectPtr<WebKitWebContext> web =
      createWebContext(context, options_.automation, [this] { return view_.get(); });
  traceStartup("web-context");
  GObjectPtr<WebKitSettings> settings = createWebSettings();
  // The context, the content manager and the automation flag can only be set while the view is
  // constructed, so they must all be ready by now.
  view_ = claim<WebKitWebView>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web.get(), "settings",
                                            settings.get(), "user-content-manager", content_.get(),
                                            "is-controlled-by-automation", options_.automation, nullptr));
  traceStartup("web-view");
  connections_.connect<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(
      view_.get(), "decide-policy",
      [this](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        return decidePolicy(decision, type);
      });
  connections_.connect<void(WebKitWebView*, WebKitLoadEvent)>(
      view_.get(), "load-changed", [this](WebKitWebView*, WebKitLoadEvent event) {
        if (event == WEBKIT_LOAD_STARTED) traceStartup("load-started");
        if (event == WEBKIT_LOAD_FINISHED) traceStartup("load-finished");
        if (event == WEBKIT_LOAD_STARTED && options_.onPageStarted) options_.onPageStarted();
      });

  // The interface is dark: the toolkit's own parts (the menu bar, dialogs) follow it rather than a
  // light system theme. The settings object belongs to the toolkit and is not ours to free.
  if (GtkSettings* toolkit = gtk_settings_get_default())
    g_object_set(toolkit, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  // GTK keeps its own reference to a toplevel and drops it on destruction. The extra one held here
  // keeps the pointer valid afterwards, though the widget is then no longer usable.
  window_ = claim<GtkWindow>(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* window = window_.get();
  gtk_widget_set_name(GTK_WIDGET(window), config.label.c_str());
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.minWidth;
  limits.min_height = config.minHeight;
  // The mask makes GTK read the minimum size only; the other fields of limits are ignored. With
  // the default configuration the window opens at 800 by 900 and cannot be made smaller than 400
  // by 600.
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (auto icon = applicationIcon(context)) gtk_window_set_icon(window, icon.get());
  connections_.connect<void(GtkWidget*)>(window, "destroy", [this](GtkWidget*) {
    if (std::exchange(destroyed_, true)) return;  // destroyed by ~MainWindow, after the main loop
    gtk_main_quit();
  });
  closing_ = std::make_unique<CloseHandshake>(window, view_.get());

  GObjectPtr<GtkAccelGroup> accelerators(gtk_accel_group_new());
  gtk_window_add_accel_group(window, accelerators.get());
  menuBar_ = realizeMenuBar(
      options_.menu, accelerators.get(), [this](std::string_view id) { return runStandardItem(id); },
      [this](std::string_view id) {
        if (options_.onMenuEvent) options_.onMenuEvent(*this, id);
      });

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), menuBar_, FALSE, FALSE, 0);
  // The view expands and takes all height left over, while the menu bar keeps its natural height.
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view_.get()), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), column);
}

MainWindow::~MainWindow() {
  // The flag is set before the widget is destroyed, so the destroy handler returns early and does
  // not call gtk_main_quit with no loop running. If the user already closed the window, nothing is
  // left to do here.
  if (!std::exchange(destroyed_, true)) gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

void MainWindow::show() {
  assertOnMainLoop();
  webkit_web_view_load_uri(view_.get(), address_.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_.get()));
  gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
}

void MainWindow::reveal() {
  assertOnMainLoop();
  if (destroyed_) return;
  gtk_widget_show(GTK_WIDGET(window_.get()));
  gtk_window_present(window_.get());
}

void MainWindow::hide() {
  assertOnMainLoop();
  if (!destroyed_) gtk_widget_hide(GTK_WIDGET(window_.get()));
}

void MainWindow::close() {
  assertOnMainLoop();
  if (!destroyed_) closing_->request();
}

void MainWindow::emit(std::string_view event, const nlohmann::json& payload) {
  // Going through runScript gives events the same thread check and the same silent drop once the
  // window is gone.
  runScript(hostEventScript(event, payload));
}

void MainWindow::runScript(const std::string& script) {
  assertOnMainLoop();
  if (destroyed_) return;
  // The length -1 means the script ends at its terminating null. With no world name it runs in the
  // page's own script world, and with no callback its result and any script error go unreported.
  webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

bool MainWindow::startDrag(int screenX, int screenY) {
  assertOnMainLoop();
  if (destroyed_) return false;
  // The page saw the button press; the window manager takes over the pointer from here.
  gtk_window_begin_move_drag(window_.get(), GDK_BUTTON_PRIMARY, screenX, screenY,
                             gtk_get_current_event_time());
  return true;
}

void MainWindow::chooseSavePath(const std::string& suggestedName,
                                std::function<void(std::optional<std::filesystem::path>)> chosen) {
  // The callback may run before this function returns, as it does for a destroyed window or a
  // folder from the environment; with the dialog it runs later. Callers must cope with both
  // orders.
  assertOnMainLoop();
  if (destroyed_) {
    chosen(std::nullopt);
    return;
  }
  // An empty variable counts as unset. With the folder /tmp/out and the name chat.md, the answer
  // is /tmp/out/chat.md.
  if (const char* folder = std::getenv("TAVRIN_TEST_SAVE_FOLDER"); folder && *folder) {
    chosen(std::filesystem::path(folder) / suggestedName);
    return;
  }
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Export conversation", window_.get(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // The dialog itself asks before an existing file is replaced, so an accepted path may name a
  // file that already exists.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, suggestedName.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The dialog answers later, on the main loop; the window stays responsive meanwhile.
  connectSignal<void(GtkNativeDialog*, gint)>(
      dialog, "response", [chosen = std::move(chosen)](GtkNativeDialog* self, gint response) {
        std::optional<std::filesystem::path> path;
        if (response == GTK_RESPONSE_ACCEPT) {
          GCharPtr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self)));
          // A choice without a local file name leaves path empty, which the caller sees as a
          // cancellation.
          if (file) path = std::filesystem::path(file.get());
        }
        chosen(path);
        // The reference taken when it was made; the emission holds its own until it returns.
        g_object_unref(self);
      });
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

bool MainWindow::showsOwnContent() const {
  assertOnMainLoop();
  // The flag is tested first so that a destroyed view is never queried. Before the first load the
  // address is null, which gives false.
  return !destroyed_ && isOwnContent(webkit_web_view_get_uri(view_.get()));
}

void MainWindow::showAbout() {
  GtkWidget* dialog = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), productName_.c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), version_.c_str());
  if (GdkPixbuf* icon = gtk_window_get_icon(window_.get()))
    gtk_about_dialog_set_logo(GTK_ABOUT_DIALOG(dialog), icon);
  gtk_window_set_transient_for(GTK_WINDOW(dialog), window_.get());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // The dialog is a toplevel of its own; answering it destroys it, which releases it.
  connectSignal<void(GtkDialog*, gint)>(dialog, "response",
                                        [](GtkDialog* self, gint) { gtk_widget_destroy(GTK_WIDGET(self)); });
  gtk_widget_show(dialog);
}

// What the standard items do; the ids onMenuEvent forwards are not among them.
bool MainWindow::runStandardItem(std::string_view id) {
  // False means the id was not handled, either because the window is gone or because no branch
  // below knows it.
  if (destroyed_) return false;
  GtkWindow* window = window_.get();
  // Editing commands act on the page's current focus and selection. The id counts as handled even
  // when there is nothing to edit.
  auto edit = [&](const char* command) {
    webkit_web_view_execute_editing_command(view_.get(), command);
    return true;
  };
  if (id == "close-window") {
    // This asks for a close just as the window manager's button does, whereas quit calls the
    // handshake directly.
    gtk_window_close(window);
  } else if (id == "quit") {
    // The one window is the application: quitting is closing it, unload handlers and all.
    closing_->request();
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
    gtk_window_iconify(window);
  } else if (id == "zoom") {
    gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
  } else if (id == "about") {
    showAbout();
  } else {
    return false;
  }
  return true;
}

// The bridge is offered to the pages of this application only: the web view never navigates
// elsewhere. Outside links go to the user's browser instead.
gboolean MainWindow::decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // FALSE leaves other decisions, such as those about responses, to WebKit's default handling.
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Own content is let through only as a navigation of the existing view; a request to open it in
  // a new window is ignored below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isOwnContent(uri)) return FALSE;
  if (options_.automation && uri && g_str_equal(uri, "about:blank")) return FALSE;
  webkit_policy_decision_ignore(decision);
  // The user gesture is required so that a script cannot launch the browser by itself. A clicked
  // https link is ignored in the view and opened outside; the same address set by a script without
  // a gesture is just ignored.
  if (uri && webkit_navigation_action_is_user_gesture(action) && isOpenableAddress(uri)) {
    (void)openWithDefaultHandler(uri);
  }
  // TRUE tells WebKit that the decision has been made here, so its default does not run.
  return TRUE;
}

}  // namespace tavrin::host

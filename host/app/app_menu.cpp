/*
 * Menus pass through two stages: plain functions build and edit a vector of MenuItem values, then
 * realizeMenuBar turns that vector into GTK widgets. Each ordinary widget carries its id as object
 * data and the bar carries the two handlers, so an activation finds what it needs on the widgets
 * themselves, without global state. Searches by id read the same object data. Edits such as
 * buildAppMenu and withChatMenu have to come before realizeMenuBar, because the widgets do not
 * follow later changes to the description.
 */
#include "app/app_menu.h"

#include <algorithm>
#include <memory>

#include "app/signal_connection.h"

namespace tavrin::host {
namespace {

// Only ordinary items get this key; separators and submenu titles have no id data, so a search by
// id passes over them.
constexpr const char* kIdKey = "tavrin-menu-id";
constexpr const char* kHandlersKey = "tavrin-menu-handlers";

// An accelerator passed without `bound` is displayed but never registered with the accelerator
// group.
MenuItem item(std::string id, std::string label, std::string accelerator = {}, bool bound = false) {
  return {MenuItem::Kind::Normal, std::move(id), std::move(label), std::move(accelerator), bound, {}};
}
MenuItem separator() {
  return {MenuItem::Kind::Separator, {}, {}, {}, false, {}};
}
MenuItem submenu(std::string label, std::vector<MenuItem> children) {
  return {MenuItem::Kind::Submenu, {}, std::move(label), {}, false, std::move(children)};
}

// Owned by the menu bar widget under kHandlersKey and deleted with it. Either function may be
// empty; onActivate tests each before calling it.
struct Handlers {
  StandardAction standard;
  std::function<void(std::string_view)> onMenuEvent;
};

// Removes every underscore, wherever it stands: "Cu_t" becomes "Cut". A null label gives an empty
// string.
std::string withoutMnemonics(const char* label) {
  std::string text = label ? label : "";
  std::erase(text, '_');
  return text;
}

void onActivate(GtkMenuItem* menuItem, GtkWidget* menuBar) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(menuItem), kIdKey));
  const auto* handlers = static_cast<Handlers*>(g_object_get_data(G_OBJECT(menuBar), kHandlersKey));
  if (!id || !handlers) return;
  try {
    // The standard action's bool result is ignored, so onMenuEvent also hears about ids that were
    // already handled; it has to filter them itself, as menuEventFor does by returning nullopt.
    if (handlers->standard) handlers->standard(id);
    if (handlers->onMenuEvent) handlers->onMenuEvent(id);
  } catch (...) {
    // A menu item has no one to report to, and nothing may unwind into GTK.
  }
}

// Returns a floating widget, which the caller's append takes over. Submenus recurse with the same
// menuBar, so an item at any depth reaches the handlers stored on the bar.
GtkWidget* realizeItem(const MenuItem& item, GtkWidget* menuBar, GtkAccelGroup* accelerators) {
  switch (item.kind) {
    case MenuItem::Kind::Separator:
      return gtk_separator_menu_item_new();
    case MenuItem::Kind::Submenu: {
      GtkWidget* title = gtk_menu_item_new_with_mnemonic(item.label.c_str());
      GtkWidget* menu = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
      for (const auto& child : item.children) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), realizeItem(child, menuBar, accelerators));
      }
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), menu);
      return title;
    }
    case MenuItem::Kind::Normal:
      break;
  }
  GtkWidget* widget = gtk_menu_item_new_with_mnemonic(item.label.c_str());
  // The widget needs its own copy of the id, since the MenuItem it was made from may be gone when
  // the user activates it. g_free releases the copy with the widget.
  g_object_set_data_full(G_OBJECT(widget), kIdKey, g_strdup(item.id.c_str()), g_free);
  if (!item.accelerator.empty()) {
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(item.accelerator.c_str(), &key, &modifiers);
    // A bound key fires "activate" just as a click does. An unbound one, such as "<Control>z" for
    // undo, is only drawn on the label, so the keystroke is not taken by the menu.
    if (item.acceleratorBound) {
      gtk_widget_add_accelerator(widget, "activate", accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
    } else if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget)); GTK_IS_ACCEL_LABEL(label)) {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
    }
  }
  // The connection ends with the item, which the menu bar outlives.
  connectSignal<void(GtkMenuItem*)>(widget, "activate",
                                    [menuBar](GtkMenuItem* activated) { onActivate(activated, menuBar); });
  return widget;
}

// Searches depth first and stops at the first match, returning a borrowed widget or null. After
// buildAppMenu has run on the standard menu, "about" exists under both File and Help, and the one
// under File is found.
GtkWidget* findItem(GtkWidget* shell, std::string_view id) {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l && !found; l = l->next) {
    auto* widget = GTK_WIDGET(l->data);
    const auto* itemId = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kIdKey));
    if (itemId && id == itemId) {
      found = widget;
    } else if (GTK_IS_MENU_ITEM(widget)) {
      if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) found = findItem(sub, id);
    }
  }
  // GTK returns a fresh list of borrowed widgets, so only the list nodes are freed here.
  g_list_free(children);
  return found;
}

}  // namespace

MenuBar standardAppMenu() {
  return {
      submenu("_File", {item("close-window", "_Close Window", "<Control>w", true),
                        item("quit", "_Quit", "<Control>q", true)}),
      submenu("_Edit",
              {item("undo", "_Undo", "<Control>z"), item("redo", "_Redo", "<Shift><Control>z"), separator(),
               item("cut", "Cu_t", "<Control>x"), item("copy", "_Copy", "<Control>c"),
               item("paste", "_Paste", "<Control>v"), item("select-all", "Select _All", "<Control>a")}),
      submenu("_Window", {item("minimize", "Mi_nimize", "<Control>m", true), item("zoom", "_Zoom")}),
      submenu("_Help", {item("about", "About Tavrin")}),
  };
}

// Given the standard menu, File changes from Close Window, Quit to Check for Updates, separator,
// About, Quit. The removed item takes its bound Control+W with it.
MenuBar buildAppMenu(MenuBar standard) {
  auto first = std::find_if(standard.begin(), standard.end(),
                            [](const MenuItem& m) { return m.kind == MenuItem::Kind::Submenu; });
  // A menu without any submenu comes back unchanged; an empty first submenu still receives the
  // three new entries.
  if (first == standard.end()) return standard;
  auto& items = first->children;
  if (!items.empty()) items.erase(items.begin());
  items.insert(items.begin(), {item("check-for-updates", "Check for Updates\u2026"), separator(),
                               item("about", "About Tavrin")});
  return standard;
}

// The returned bar is floating until a container takes it. Bound keys work only in a window to
// which the same accelerator group has been added.
GtkWidget* realizeMenuBar(const MenuBar& menu, GtkAccelGroup* accelerators, StandardAction standard,
                          std::function<void(std::string_view id)> onMenuEvent) {
  GtkWidget* bar = gtk_menu_bar_new();
  g_object_set_data_full(G_OBJECT(bar), kHandlersKey,
                         new Handlers{std::move(standard), std::move(onMenuEvent)},
                         [](gpointer p) { delete static_cast<Handlers*>(p); });
  for (const auto& top : menu)
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), realizeItem(top, bar, accelerators));
  return bar;
}

// The returned views point at string literals, so they stay valid after `id` is gone.
std::optional<std::string_view> menuEventFor(std::string_view id) {
  if (id == "check-for-updates") return "app-menu:check-for-updates";
  if (id == "open-settings") return "app-menu:open-settings";
  return std::nullopt;
}

MenuBar withChatMenu(MenuBar menu) {
  MenuItem chat = submenu("_Chat", {item("new-chat", "_New Chat", "<Control><Shift>o"),
                                    item("search-conversations", "_Search Conversations\u2026", "<Control>k"),
                                    item("toggle-sidebar", "Toggle Side_bar", "<Control><Shift>s"),
                                    separator(), item("open-settings", "Se_ttings\u2026", "<Control>comma"),
                                    item("show-shortcuts", "_Keyboard Shortcuts", "<Control>slash")});
  // The label is compared without its mnemonic, so "_Window" matches. If no such submenu exists,
  // find_if yields end() and Chat is appended last.
  auto window = std::find_if(menu.begin(), menu.end(), [](const MenuItem& m) {
    return m.kind == MenuItem::Kind::Submenu && withoutMnemonics(m.label.c_str()) == "Window";
  });
  menu.insert(window, std::move(chat));
  return menu;
}

// "open-settings" sits in the Chat submenu but is answered by menuEventFor, so a caller has to
// consult both functions. Note that "search-conversations" maps to the shorter "app-menu:search".
std::optional<std::string_view> chatMenuEventFor(std::string_view id) {
  if (id == "new-chat") return "app-menu:new-chat";
  if (id == "search-conversations") return "app-menu:search";
  if (id == "toggle-sidebar") return "app-menu:toggle-sidebar";
  if (id == "show-shortcuts") return "app-menu:show-shortcuts";
  return std::nullopt;
}

bool activateMenuItem(GtkWidget* menuBar, std::string_view id) {
  GtkWidget* widget = findItem(menuBar, id);
  if (!widget) return false;
  gtk_menu_item_activate(GTK_MENU_ITEM(widget));
  return true;
}

// Goes one level deep: a nested submenu would appear as a single row under its parent, and a
// top-level item without a submenu adds no row.
std::vector<std::string> describeMenuBar(GtkWidget* menuBar) {
  std::vector<std::string> rows;
  GList* tops = gtk_container_get_children(GTK_CONTAINER(menuBar));
  for (GList* t = tops; t; t = t->next) {
    auto* title = GTK_MENU_ITEM(t->data);
    const std::string name = withoutMnemonics(gtk_menu_item_get_label(title));
    GtkWidget* sub = gtk_menu_item_get_submenu(title);
    if (!sub) continue;
    GList* items = gtk_container_get_children(GTK_CONTAINER(sub));
    for (GList* i = items; i; i = i->next) {
      auto* widget = GTK_WIDGET(i->data);
      rows.push_back(name + "/" +
                     (GTK_IS_SEPARATOR_MENU_ITEM(widget)
                          ? std::string("---")
                          : withoutMnemonics(gtk_menu_item_get_label(GTK_MENU_ITEM(widget)))));
    }
    g_list_free(items);
  }
  g_list_free(tops);
  return rows;
}

}  // namespace tavrin::host

// The application menu: a plain description built once, then turned into a GTK menu bar.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::host {

struct MenuItem {
  enum class Kind { Normal, Separator, Submenu };
  Kind kind = Kind::Normal;
  std::string id;                 // what onMenuEvent receives
  std::string label;              // with "_" mnemonics
  std::string accelerator;        // gtk_accelerator_parse syntax; empty for none
  bool acceleratorBound = false;  // false: shown only, the web view handles the keys itself
  std::vector<MenuItem> children;
};

using MenuBar = std::vector<MenuItem>;  // the submenus, left to right

// The desktop's usual menu: File (two items), Edit (seven entries), Window, Help (About).
MenuBar standardAppMenu();

// The standard menu with the update check, a separator and the About item at the top of its
// first submenu, in place of that submenu's first item.
MenuBar buildAppMenu(MenuBar standard);

// The event sent to the page for a menu item id: "check-for-updates" and "open-settings" only,
// matched exactly; every other id (the standard items act by themselves) sends nothing.
std::optional<std::string_view> menuEventFor(std::string_view id);

// The "Chat" submenu placed before "Window": new chat, search, the sidebar, settings and the shortcut
// sheet, each showing its key. The keys are the page's own shortcuts (shown, not bound), so they work
// the same in a browser; choosing an item sends the page the event chatMenuEventFor names.
MenuBar withChatMenu(MenuBar menu);
std::optional<std::string_view> chatMenuEventFor(std::string_view id);

// Items the menu bar acts on by itself (close, quit, editing, window, About).
using StandardAction = std::function<bool(std::string_view id)>;

// Makes the GTK menu bar; every activated item runs the standard action, then onMenuEvent.
GtkWidget* realizeMenuBar(const MenuBar& menu, GtkAccelGroup* accelerators, StandardAction standard,
                          std::function<void(std::string_view id)> onMenuEvent);

// Activates the item with this id as a click would; false when there is none. Used by the desktop
// tests, which cannot open a menu through the automation protocol.
bool activateMenuItem(GtkWidget* menuBar, std::string_view id);

// The realised menu as text rows ("File/Check for Updates…", "File/---"), for the same tests.
std::vector<std::string> describeMenuBar(GtkWidget* menuBar);

}  // namespace tavrin::host

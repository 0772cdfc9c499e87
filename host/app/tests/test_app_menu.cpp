/*
 * Checks the menu bar as plain values: the standard bar goes through buildAppMenu, that result
 * through withChatMenu, and the outcome is compared by size, label, id and accelerator. Both
 * functions return a new bar, so a test can hold input and output side by side and show which
 * submenus were left alone. Item ids are then followed on to the event names meant for the page,
 * through menuEventFor and chatMenuEventFor.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_menu.h"

namespace tavrin::host {
namespace {

// Goes one level deep only: a nested submenu would show as its own label. Separators become "---",
// so their place in the order is compared too.
std::vector<std::string> labels(const MenuItem& submenu) {
  std::vector<std::string> out;
  for (const auto& item : submenu.children)
    out.push_back(item.kind == MenuItem::Kind::Separator ? "---" : item.label);
  return out;
}

TEST(BuildAppMenu, PutsTheUpdateCheckASeparatorAndAboutAtTheTopOfTheFirstSubmenu) {
  const MenuBar standard = standardAppMenu();
  // Asserted before any indexing, so that a shorter bar ends the test here instead of being read
  // past its end.
  ASSERT_EQ(standard.size(), 4u);
  EXPECT_EQ(standard[0].children.size(), 2u);  // File
  EXPECT_EQ(standard[1].children.size(), 7u);  // Edit
  EXPECT_EQ(standard[3].children.size(), 1u);  // Help

  const MenuBar menu = buildAppMenu(standard);
  ASSERT_EQ(menu.size(), 4u);
  // The former first item ("Close Window") is gone; the second keeps its place after the three.
  EXPECT_EQ(labels(menu[0]),
            (std::vector<std::string>{"Check for Updates\u2026", "---", "About Tavrin", "_Quit"}));
  const MenuItem& check = menu[0].children[0];
  EXPECT_EQ(check.id, "check-for-updates");
  EXPECT_TRUE(check.accelerator.empty());
  EXPECT_EQ(menu[0].children[2].id, "about");
  // The other submenus are untouched.
  EXPECT_EQ(labels(menu[1]), labels(standard[1]));
  EXPECT_EQ(labels(menu[2]), labels(standard[2]));
  EXPECT_EQ(labels(menu[3]), labels(standard[3]));
}

TEST(BuildAppMenu, UsesTheFirstItemThatIsASubmenu) {
  MenuBar standard = standardAppMenu();
  // The loose item pushes the first submenu to index 1. The new items must turn up there, which
  // shows that the choice goes by the kind of item and not by position.
  standard.insert(standard.begin(), MenuItem{MenuItem::Kind::Normal, "loose", "Loose", {}, false, {}});
  const MenuBar menu = buildAppMenu(standard);
  EXPECT_EQ(menu[0].id, "loose");
  EXPECT_EQ(menu[1].children[0].id, "check-for-updates");
}

TEST(BuildAppMenu, WithoutASubmenuTheMenuStaysAsItIs) {
  const MenuBar flat = {MenuItem{MenuItem::Kind::Normal, "quit", "Quit", {}, false, {}}};
  const MenuBar menu = buildAppMenu(flat);
  ASSERT_EQ(menu.size(), 1u);
  EXPECT_EQ(menu[0].id, "quit");
}

TEST(MenuEvents, OnlyTheTwoExactIdsAreForwarded) {
  struct Case {
    const char* id;
    const char* event;  // nullptr: nothing is sent
  };
  // The near misses matter most: different case, a trailing space, a missing last letter and an
  // empty id must all give nullopt. The id "about" does occur in the built menu, yet has no event.
  for (const Case& c : {Case{"check-for-updates", "app-menu:check-for-updates"},
                        Case{"open-settings", "app-menu:open-settings"}, Case{"Check-For-Updates", nullptr},
                        Case{"OPEN-SETTINGS", nullptr}, Case{"check-for-updates ", nullptr},
                        Case{"check-for-update", nullptr}, Case{"about", nullptr}, Case{"quit", nullptr},
                        Case{"", nullptr}}) {
    SCOPED_TRACE(c.id);
    auto event = menuEventFor(c.id);
    if (c.event) {
      ASSERT_TRUE(event.has_value());
      EXPECT_EQ(*event, c.event);
    } else {
      EXPECT_FALSE(event.has_value());
    }
  }
}

TEST(ChatMenu, SitsBeforeWindowShowsThePageShortcutsAndForwardsItsItems) {
  const MenuBar built = buildAppMenu(standardAppMenu());
  const MenuBar menu = withChatMenu(built);
  ASSERT_EQ(menu.size(), built.size() + 1);
  // Chat takes index 2, so the submenu that was at 2 in the built bar is expected at 3.
  EXPECT_EQ(menu[2].label, "_Chat");
  EXPECT_EQ(labels(menu[3]), labels(built[2])) << "Window follows";
  EXPECT_EQ(labels(menu[0]), labels(built[0])) << "the other submenus stay as they are";
  struct Case {
    const char* id;
    const char* accelerator;
    const char* event;
  };
  // Four of the events are the id behind "app-menu:"; search-conversations is the exception and
  // sends "app-menu:search".
  std::vector<Case> expected = {{"new-chat", "<Control><Shift>o", "app-menu:new-chat"},
                                {"search-conversations", "<Control>k", "app-menu:search"},
                                {"toggle-sidebar", "<Control><Shift>s", "app-menu:toggle-sidebar"},
                                {"open-settings", "<Control>comma", "app-menu:open-settings"},
                                {"show-shortcuts", "<Control>slash", "app-menu:show-shortcuts"}};
  std::vector<const MenuItem*> items;
  for (const auto& child : menu[2].children) {
    // Leaving out the separators lines the items up with the expected rows. The pointers refer
    // into menu, which must not change while they are in use.
    if (child.kind == MenuItem::Kind::Normal) items.push_back(&child);
  }
  ASSERT_EQ(items.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(items[i]->id, expected[i].id);
    EXPECT_EQ(items[i]->accelerator, expected[i].accelerator);
    EXPECT_FALSE(items[i]->acceleratorBound) << "the page handles its own keys, also in a browser";
    // The items are split between two lookups: open-settings is known to menuEventFor, so the chat
    // lookup is asked only when that one has nothing.
    auto event = menuEventFor(items[i]->id);
    if (!event) event = chatMenuEventFor(items[i]->id);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(*event, expected[i].event);
  }
  EXPECT_FALSE(chatMenuEventFor("New-Chat").has_value());
  EXPECT_FALSE(chatMenuEventFor("check-for-updates").has_value());
}

}  // namespace
}  // namespace tavrin::host

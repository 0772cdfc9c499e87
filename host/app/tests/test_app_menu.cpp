#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_menu.h"

namespace tavrin::host {
namespace {

std::vector<std::string> labels(const MenuItem& submenu) {
  std::vector<std::string> out;
  for (const auto& item : submenu.children)
    out.push_back(item.kind == MenuItem::Kind::Separator ? "---" : item.label);
  return out;
}

TEST(BuildAppMenu, PutsTheUpdateCheckASeparatorAndAboutAtTheTopOfTheFirstSubmenu) {
  const MenuBar standard = standardAppMenu();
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

}  // namespace
}  // namespace tavrin::host

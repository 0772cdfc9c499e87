#include "app/run_host.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "app/app_menu.h"
#include "app/command_bridge.h"
#include "app/facility_commands.h"
#include "app/host_context.h"
#include "app/main_window.h"
#include "platform/result.h"

namespace tavrin::host {
namespace {

constexpr const char* kRunFailure = "error while running the application";

using FacilityRegistration = std::function<void(const HostContext&, FacilityTable&)>;

// What runHost registers before anything runs; build() turns it into the running application.
struct HostBuilder {
  std::function<MenuBar(MenuBar)> menuBuilder;
  std::function<void(std::string_view)> menuEventHandler;
  std::vector<FacilityRegistration> facilities;
  std::vector<std::function<Status()>> setupSteps;  // run once while the application is built
  bool hostCommands = false;
  std::shared_ptr<HttpFacility> http;  // kept for cancelling a page's requests when it goes away
};

bool startedByWebDriver(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) return true;
  }
  return false;
}

// Only under WebKitWebDriver: the automation protocol cannot reach a GTK menu or hide a window, so
// the desktop tests read the menu, activate its items and hide the window through these commands.
void addAutomationCommands(FacilityTable& table, std::function<void(std::string_view)> menuEventHandler) {
  table["test:hide-window"] = [](const nlohmann::json&, Reply reply) {
    GtkWidget* bar = mainMenuBar();
    if (bar) gtk_widget_hide(gtk_widget_get_toplevel(bar));
    reply(bar ? CommandResult::success(nullptr) : CommandResult::failure("No window"));
  };
  table["test:menu"] = [](const nlohmann::json&, Reply reply) {
    GtkWidget* bar = mainMenuBar();
    reply(bar ? CommandResult::success(describeMenuBar(bar)) : CommandResult::failure("No menu"));
  };
  table["test:activate-menu"] = [](const nlohmann::json& args, Reply reply) {
    GtkWidget* bar = mainMenuBar();
    const bool hasId = args.is_object() && args.contains("id") && args["id"].is_string();
    if (!bar || !hasId || !activateMenuItem(bar, args["id"].get<std::string>())) {
      reply(CommandResult::failure("No such menu item"));
      return;
    }
    reply(CommandResult::success(nullptr));
  };
  // The menu carries no "open-settings" item, yet its id is honoured for any item that has it: the
  // tests deliver that id to the handler as an item would.
  table["test:menu-event"] = [handler = std::move(menuEventHandler)](const nlohmann::json& args,
                                                                     Reply reply) {
    if (!args.is_object() || !args.contains("id") || !args["id"].is_string()) {
      reply(CommandResult::failure("No such menu item"));
      return;
    }
    if (handler) handler(args["id"].get<std::string>());
    reply(CommandResult::success(nullptr));
  };
}

int build(HostBuilder& builder, const HostContext& context, bool automation) {
  for (auto& step : builder.setupSteps) {
    if (auto status = step(); !status) {
      std::fprintf(stderr, "%s: %s\n", kRunFailure, status.error().c_str());
      return 1;
    }
  }
  FacilityTable facilities;
  for (auto& registration : builder.facilities) registration(context, facilities);
  if (automation) addAutomationCommands(facilities, builder.menuEventHandler);
  CommandBridge bridge(std::move(facilities), builder.hostCommands);

  MainWindowOptions options;
  options.menu = builder.menuBuilder ? builder.menuBuilder(standardAppMenu()) : standardAppMenu();
  options.onMenuEvent = builder.menuEventHandler;
  options.onPageStarted = [http = builder.http] {
    if (http) http->cancelAll();
  };
  options.automation = automation;
  createMainWindow(context, bridge, std::move(options));
  gtk_main();
  return 0;
}

}  // namespace

void onMenuEvent(std::string_view id) {
  auto event = menuEventFor(id);
  if (!event) return;
  revealMainWindow();
  emitToMainWindow(*event, nullptr);
}

int runHost(int argc, char** argv) {
  // 1. The toolkit with its standard facilities (application information among them).
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "%s: cannot open the display\n", kRunFailure);
    return 1;
  }
  HostBuilder builder;
  builder.facilities.push_back([](const HostContext& context, FacilityTable& table) {
    addAppCommands(table, context.version);
    addWindowCommands(table, startMainWindowDrag);
  });
  // 2, 3. The application menu and its events.
  builder.menuBuilder = buildAppMenu;
  builder.menuEventHandler = onMenuEvent;
  // 4. Opening addresses with the system's default handler.
  builder.facilities.push_back([](const HostContext&, FacilityTable& table) { addOpenerCommands(table); });
  // 5. The HTTP facility, limited to the context's permitted origins.
  builder.facilities.push_back([&builder](const HostContext& context, FacilityTable& table) {
    builder.http = std::make_shared<HttpFacility>(context.httpOrigins);
    addHttpCommands(table, builder.http);
  });
  // 6. Set-up steps: the update and process facilities register here once they exist; none yet.
  // 7. The ten host commands.
  builder.hostCommands = true;
  // 8. The configuration, permissions and content, once, on a thread with an 8 MiB stack.
  Result<HostContext> context = materialiseHostContext();
  // 9. Build and run.
  return build(builder, context.value(), startedByWebDriver(argc, argv));
}

}  // namespace tavrin::host

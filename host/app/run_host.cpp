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
#include "app/main_loop.h"
#include "app/main_window.h"
#include "app/startup_trace.h"
#include "app/update_commands.h"
#include "app/web_context.h"
#include "platform/executable_path.h"
#include "platform/result.h"

namespace tavrin::host {
namespace {

constexpr const char* kRunFailure = "error while running the application";

using FacilityRegistration = std::function<void(const HostContext&, MainWindow&, FacilityTable&)>;
using MenuEventHandler = std::function<void(MainWindow&, std::string_view)>;

// What runHost registers before anything runs; build() turns it into the running application.
struct HostBuilder {
  std::function<MenuBar(MenuBar)> menuBuilder;
  MenuEventHandler menuEventHandler;
  std::vector<FacilityRegistration> facilities;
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
void addAutomationCommands(FacilityTable& table, MainWindow& window, MenuEventHandler menuEventHandler) {
  table["test:hide-window"] = [&window](const nlohmann::json&, Reply reply) {
    window.hide();
    reply(CommandResult::success(nullptr));
  };
  table["test:menu"] = [&window](const nlohmann::json&, Reply reply) {
    reply(CommandResult::success(describeMenuBar(window.menuBar())));
  };
  table["test:activate-menu"] = [&window](const nlohmann::json& args, Reply reply) {
    const bool hasId = args.is_object() && args.contains("id") && args["id"].is_string();
    if (!hasId || !activateMenuItem(window.menuBar(), args["id"].get<std::string>())) {
      reply(CommandResult::failure("No such menu item"));
      return;
    }
    reply(CommandResult::success(nullptr));
  };
  // The menu carries no "open-settings" item, yet its id is honoured for any item that has it: the
  // tests deliver that id to the handler as an item would.
  table["test:menu-event"] = [&window, handler = std::move(menuEventHandler)](const nlohmann::json& args,
                                                                              Reply reply) {
    if (!args.is_object() || !args.contains("id") || !args["id"].is_string()) {
      reply(CommandResult::failure("No such menu item"));
      return;
    }
    if (handler) handler(window, args["id"].get<std::string>());
    reply(CommandResult::success(nullptr));
  };
}

int build(HostBuilder& builder, const HostContext& context, bool automation) {
  MainWindowOptions options;
  options.menu = builder.menuBuilder ? builder.menuBuilder(standardAppMenu()) : standardAppMenu();
  options.onMenuEvent = builder.menuEventHandler;
  // A new page has no use for the old page's requests, nor for a sign-in it was waiting for: ending
  // the capture frees its port for the new page's "Sign in".
  options.onPageStarted = [&builder] {
    if (builder.http) builder.http->cancelAll();
    defaultHostCommandContext().captures.cancel(std::chrono::milliseconds(0));
  };
  options.automation = automation;
  MainWindow window(context, std::move(options));
  traceStartup("window-built");

  FacilityTable facilities;
  for (auto& registration : builder.facilities) registration(context, window, facilities);
  if (automation) addAutomationCommands(facilities, window, builder.menuEventHandler);
  CommandBridge bridge(std::move(facilities), builder.hostCommands,
                       [&window] { return window.showsOwnContent(); });
  bridge.install(window.contentManager());

  window.show();
  traceStartup("window-shown");
  runMainLoop();
  return 0;
}

}  // namespace

void onMenuEvent(MainWindow& window, std::string_view id) {
  auto event = menuEventFor(id);
  if (!event) event = chatMenuEventFor(id);
  if (!event) return;
  window.reveal();
  window.emit(*event, nullptr);
}

int runHost(int argc, char** argv) {
  traceStartup("main");
  // A restart starts the program with the arguments it was given, before GTK takes out its own.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const bool automation = startedByWebDriver(argc, argv);
  chooseEngineEnvironment(automation);
  // 1. The toolkit with its standard facilities (application information among them).
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "%s: cannot open the display\n", kRunFailure);
    return 1;
  }
  traceStartup("toolkit-ready");
  HostBuilder builder;
  builder.facilities.push_back([](const HostContext& context, MainWindow& window, FacilityTable& table) {
    addAppCommands(table, context.version);
    addWindowCommands(table, [&window](int x, int y) { return window.startDrag(x, y); });
    addSaveCommands(table, [&window](const std::string& name, auto chosen) {
      window.chooseSavePath(name, std::move(chosen));
    });
  });
  // 2, 3. The application menu and its events.
  builder.menuBuilder = [](MenuBar standard) { return withChatMenu(buildAppMenu(std::move(standard))); };
  builder.menuEventHandler = onMenuEvent;
  // 4. Opening addresses with the system's default handler.
  builder.facilities.push_back(
      [](const HostContext&, MainWindow&, FacilityTable& table) { addOpenerCommands(table); });
  // 5. The HTTP facility, limited to the context's permitted origins.
  builder.facilities.push_back([&builder](const HostContext& context, MainWindow&, FacilityTable& table) {
    builder.http = std::make_shared<HttpFacility>(context.httpOrigins);
    addHttpCommands(table, builder.http);
  });
  // The set-up step: the update facility, then the process facility that restarts after an update.
  builder.facilities.push_back([arguments](const HostContext& context, MainWindow& window,
                                           FacilityTable& table) {
    auto executable = executablePath();
    const std::filesystem::path program = executable ? executable.value() : std::filesystem::path();
    auto updates = std::make_shared<UpdateFacility>(configuredUpdates(context.version, program));
    addUpdateCommands(
        table, std::move(updates),
        [&window](std::string_view event, const nlohmann::json& payload) { window.emit(event, payload); });
    addProcessCommands(table, program, arguments, [] { gtk_main_quit(); });
  });
  // 6. The host commands.
  builder.hostCommands = true;
  // 7. The configuration, permissions and content, once, on a thread with an 8 MiB stack.
  Result<HostContext> context = materialiseHostContext();
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 1;
  }
  traceStartup("context-ready");
  // 8. Build and run.
  return build(builder, context.value(), automation);
}

}  // namespace tavrin::host

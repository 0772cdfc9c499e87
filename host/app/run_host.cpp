#include "app/run_host.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "app/app_menu.h"
#include "app/command_bridge.h"
#include "app/facility_commands.h"
#include "app/host_context.h"
#include "app/main_loop.h"
#include "app/main_window.h"
#include "app/startup_trace.h"
#include "app/web_context.h"
#include "core/command_router.h"
#include "core/update_commands.h"
#include "platform/executable_path.h"
#include "platform/profile_folder.h"
#include "platform/result.h"

namespace tavrin::host {
namespace {

constexpr const char* kRunFailure = "error while running the application";

bool startedByWebDriver(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) return true;
  }
  return false;
}

// Only under WebKitWebDriver: the automation protocol cannot reach a GTK menu or hide a window, so
// the desktop tests read the menu, activate its items and hide the window through these commands.
void addAutomationCommands(FacilityTable& table, MainWindow& window) {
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
  table["test:menu-event"] = [&window](const nlohmann::json& args, Reply reply) {
    if (!args.is_object() || !args.contains("id") || !args["id"].is_string()) {
      reply(CommandResult::failure("No such menu item"));
      return;
    }
    onMenuEvent(window, args["id"].get<std::string>());
    reply(CommandResult::success(nullptr));
  };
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

  // 1. The engine's environment, then the toolkit; this thread becomes the main loop's.
  chooseEngineEnvironment(automation);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "%s: cannot open the display\n", kRunFailure);
    return 1;
  }
  claimMainLoopThread();
  traceStartup("toolkit-ready");

  // 2. The configuration, permitted origins and stored interface, once, on a thread with an 8 MiB
  //    stack. Nothing is shown when they are unusable.
  Result<HostContext> materialised = materialiseHostContext();
  if (!materialised) {
    std::fprintf(stderr, "%s\n", materialised.error().c_str());
    return 1;
  }
  const HostContext& context = materialised.value();
  traceStartup("context-ready");

  // 3. The window with the application menu; its items reveal the window and tell the page. The
  //    page-change hook is filled in once the router exists (step 7), before anything loads.
  std::function<void()> pageChanged;
  MainWindowOptions options;
  options.menu = withChatMenu(buildAppMenu(standardAppMenu()));
  options.onMenuEvent = onMenuEvent;
  options.onPageStarted = [&pageChanged] {
    if (pageChanged) pageChanged();
  };
  options.automation = automation;
  MainWindow window(context, std::move(options));
  auto port = std::make_shared<GtkWindowPort>(window);
  traceStartup("window-built");

  // 4. The window's own facilities: version, dragging, saving a file, opening addresses with the
  //    system's default handler.
  Facilities facilities;
  addAppCommands(facilities.commands, context.version);
  addWindowCommands(facilities.commands, [&window](int x, int y) { return window.startDrag(x, y); });
  addSaveCommands(facilities.commands, [&window](const std::string& name, auto chosen) {
    window.chooseSavePath(name, std::move(chosen));
  });
  addOpenerCommands(facilities.commands);

  // 5. The HTTP facility, limited to the context's permitted origins; its uploads and requests
  //    belong to the page that made them.
  addHttpCommands(facilities, std::make_shared<HttpFacility>(context.httpOrigins));

  // 6. The update facility, then the process facility that restarts after an update; under
  //    WebKitWebDriver, the commands the desktop tests drive the window with.
  auto executable = executablePath();
  const std::filesystem::path program = executable ? executable.value() : std::filesystem::path();
  addUpdateCommands(facilities.commands,
                    std::make_shared<UpdateFacility>(configuredUpdates(context.version, program)), port);
  addProcessCommands(facilities.commands, program, arguments, [] { gtk_main_quit(); });
  if (automation) addAutomationCommands(facilities.commands, window);

  // 7. The host commands against the real profile folder, executable and browser; the router that
  //    checks and routes every request; the WebKit bridge that feeds it the page's messages.
  HostCommandContext hostCommands(profileFolder, executablePath);
  CommandRouter router(port, std::move(facilities), &hostCommands);
  pageChanged = [&router] { router.pageChanged(); };
  CommandBridge bridge(router, window.contentManager());

  // 8. Show the window and run until it closes. The page loses its way in before the router goes.
  window.show();
  traceStartup("window-shown");
  runMainLoop();
  pageChanged = nullptr;
  return 0;
}

}  // namespace tavrin::host

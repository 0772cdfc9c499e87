// The page's way into the host: one object injected at document start, `window.__TAVRIN_HOST__`,
// whose invoke(name, args) posts {name, args} to a WebKit script message handler and resolves with
// the answer or rejects with an Error carrying the host's failure text.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/signal_connection.h"
#include "core/command_pool.h"
#include "core/host_commands.h"

namespace tavrin::host {

// Answers one request; callable once, from any thread (the answer is carried to the main loop).
using Reply = std::function<void(CommandResult)>;

// A facility command ("http:fetch", "opener:open", ...): runs on the main loop and must not block;
// work that waits goes to another thread, which calls reply when done.
using FacilityCommand = std::function<void(const nlohmann::json& args, Reply reply)>;
using FacilityTable = std::map<std::string, FacilityCommand, std::less<>>;

class CommandBridge {
 public:
  // `pageIsOwn` tells whether the view's main frame shows the application's own content now.
  CommandBridge(FacilityTable facilities, bool hostCommands, std::function<bool()> pageIsOwn);
  // Ends a waiting sign-in capture and waits for the commands still running: none outlives the
  // objects it uses.
  ~CommandBridge();
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  // Registers the message handler and injects the bridge script into the manager's pages. The
  // manager must outlive the bridge.
  void install(WebKitUserContentManager* manager);

  // Answers one message as the page posted it. Only the main frame of the application's own page
  // is answered: the script that carries the bridge's key is injected there alone, so a message
  // without that key comes from a subframe (or from a page that is not ours).
  void dispatch(std::string_view message, Reply reply);

  // The script install() injects into the main frame.
  std::string pageScript() const;

 private:
  FacilityTable facilities_;
  bool hostCommands_;
  std::function<bool()> pageIsOwn_;
  std::string key_;  // random per process; never leaves the bridge script's closure
  std::unique_ptr<CommandPool> pool_;
  SignalConnections connections_;
};

inline constexpr const char* kNotTheAppPage =
    "Host requests are answered for the application's own page only";

// The text the page receives: {"ok": value} or {"error": text}. Never throws, whatever bytes the
// value holds (invalid UTF-8 is replaced).
std::string encodeAnswer(const CommandResult& result);

// A script that dispatches a host event to the page's listeners; name and payload are embedded as
// JSON, so they can never run as script.
std::string hostEventScript(std::string_view name, const nlohmann::json& payload);

}  // namespace tavrin::host

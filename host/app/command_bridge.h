// The page's way into the host: one object injected at document start, `window.__TAVRIN_HOST__`,
// whose invoke(name, args) posts {name, args} to a WebKit script message handler and resolves with
// the answer or rejects with an Error carrying the host's failure text.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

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
  CommandBridge(FacilityTable facilities, bool hostCommands);

  // Registers the message handler and injects the bridge script into the manager's pages.
  void install(WebKitUserContentManager* manager);

 private:
  static gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self);
  void dispatch(std::string_view message, Reply reply);

  FacilityTable facilities_;
  bool hostCommands_;
};

// The text the page receives: {"ok": value} or {"error": text}. Never throws, whatever bytes the
// value holds (invalid UTF-8 is replaced).
std::string encodeAnswer(const CommandResult& result);

// A script that dispatches a host event to the page's listeners; name and payload are embedded as
// JSON, so they can never run as script.
std::string hostEventScript(std::string_view name, const nlohmann::json& payload);

}  // namespace tavrin::host

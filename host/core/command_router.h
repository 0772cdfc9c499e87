// The page's requests, routed without any window toolkit: the key and page checks, the facility and
// host command lookup, the refusal texts and the hand-off of waiting commands to a thread pool. A
// window back end (WebKitGTK today) only receives the page's message text, hands it here, and
// implements WindowPort so answers and events find their way back to the page.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_pool.h"
#include "core/host_commands.h"

namespace tavrin::host {

// What a window back end does for the router.
class WindowPort {
 public:
  virtual ~WindowPort() = default;
  // Runs the task on the window's main loop; callable from any thread. A task given once the loop
  // has ended is dropped.
  virtual void runOnMainLoop(std::function<void()> task) = 0;
  // Runs a script in the page's main frame. Main loop only.
  virtual void runScript(const std::string& script) = 0;
  // Whether the main frame shows the application's own content now. Main loop only.
  virtual bool pageIsOwn() const = 0;
};

// Answers one request; callable once, from any thread (the answer is carried to the main loop).
using Reply = std::function<void(CommandResult)>;

// A facility command ("http:fetch", "opener:open", ...): runs on the main loop and must not block;
// work that waits goes to another thread, which calls reply when done.
using FacilityCommand = std::function<void(const nlohmann::json& args, Reply reply)>;
using FacilityTable = std::map<std::string, FacilityCommand, std::less<>>;

// The facility commands and what each facility drops when the page it served goes away (a reload
// or a navigation): nothing a page left behind outlives it.
struct Facilities {
  FacilityTable commands;
  std::vector<std::function<void()>> pageLeft;
};

// Hands the answer text to the page that asked. Main loop only; called once.
using PostAnswer = std::function<void(std::string answer)>;

inline constexpr const char* kNotTheAppPage =
    "Host requests are answered for the application's own page only";
inline constexpr const char* kMalformedRequest = "Malformed host request";

class CommandRouter {
 public:
  // `hostCommands`: the context the host commands run against, or null when the page may reach the
  // facilities only. It must outlive the router.
  CommandRouter(std::shared_ptr<WindowPort> port, Facilities facilities, HostCommandContext* hostCommands);
  // Ends a waiting sign-in capture and a running agent install, and waits for the commands still
  // running: none outlives the objects it uses.
  ~CommandRouter();
  CommandRouter(const CommandRouter&) = delete;
  CommandRouter& operator=(const CommandRouter&) = delete;

  // Answers one message as the page posted it (a message that is not text arrives as ""). Only the
  // main frame of the application's own page is answered: the script that carries the key is
  // injected there alone, so a message without that key comes from a subframe or another page.
  // Main loop only.
  void receive(std::string_view message, PostAnswer post);

  // The main frame started a new page: the old page's uploads, requests and sign-in are dropped.
  // Main loop only.
  void pageChanged();

  // Dispatches a host event to the page's listeners. Main loop only.
  void emit(std::string_view event, const nlohmann::json& payload);

  // The script the back end injects into the main frame at document start. `postExpression` is
  // evaluated there once and must yield a function that sends a message text to the host and returns
  // a promise of the answer text, or a falsy value where the back end's channel is missing.
  std::string pageScript(std::string_view postExpression) const;

 private:
  Reply replyThrough(PostAnswer post) const;

  std::shared_ptr<WindowPort> port_;
  Facilities facilities_;
  HostCommandContext* hostCommands_;
  std::string key_;  // random per process; never leaves the page script's closure
  std::unique_ptr<CommandPool> pool_;
};

// The text the page receives: {"ok": value} or {"error": text}. Never throws, whatever bytes the
// value holds (invalid UTF-8 is replaced).
std::string encodeAnswer(const CommandResult& result);

// A script that dispatches a host event to the page's listeners; name and payload are embedded as
// JSON, so they can never run as script.
std::string hostEventScript(std::string_view name, const nlohmann::json& payload);

}  // namespace tavrin::host

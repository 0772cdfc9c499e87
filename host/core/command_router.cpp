#include "core/command_router.h"

#include <cstdio>
#include <random>

namespace tavrin::host {
namespace {

// Injected into the main frame before the page's own scripts run. Messages and answers travel as
// JSON text so nothing depends on how the engine converts values.
constexpr std::string_view kPageScript = R"JS((() => {
  if (window.__TAVRIN_HOST__) return;
  const post = (@POST@);
  if (typeof post !== 'function') return;
  const key = '@KEY@';
  const host = Object.freeze({
    invoke(name, args) {
      let message;
      try {
        message = JSON.stringify({ name: String(name), args: args === undefined ? null : args, key });
      } catch (error) {
        return Promise.reject(new Error('Host request arguments are not JSON'));
      }
      return post(message).then((text) => {
        const answer = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(answer, 'error')) throw new Error(answer.error);
        return answer.ok;
      });
    },
  });
  Object.defineProperty(window, '__TAVRIN_HOST__', { value: host, enumerable: false });
})();)JS";

// Commands that may run at once; more wait their turn.
constexpr std::size_t kCommandThreads = 4;

std::string randomKey() {
  std::random_device source;
  std::string key;
  for (int i = 0; i < 4; ++i) {
    char word[9];
    std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(source()));
    key += word;
  }
  return key;
}

void replaceOnce(std::string& text, std::string_view marker, std::string_view with) {
  text.replace(text.find(marker), marker.size(), with);
}

std::string dumpSafely(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string encodeAnswer(const CommandResult& result) {
  nlohmann::json answer = nlohmann::json::object();
  if (result.ok()) {
    answer["ok"] = result.value();
  } else {
    answer["error"] = result.error();
  }
  return dumpSafely(answer);
}

std::string hostEventScript(std::string_view name, const nlohmann::json& payload) {
  const nlohmann::json detail = {{"event", std::string(name)}, {"payload", payload}};
  return "window.dispatchEvent(new CustomEvent('tavrin-host-event', { detail: " + dumpSafely(detail) +
         " }));";
}

CommandRouter::CommandRouter(std::shared_ptr<WindowPort> port, Facilities facilities,
                             HostCommandContext* hostCommands)
    : port_(std::move(port)),
      facilities_(std::move(facilities)),
      hostCommands_(hostCommands),
      key_(randomKey()),
      pool_(std::make_unique<CommandPool>(kCommandThreads)) {}

CommandRouter::~CommandRouter() {
  if (hostCommands_ != nullptr) {
    hostCommands_->captures.cancel(std::chrono::milliseconds(0));
    // An install that hangs would hold the app open; ended, it removes what it left.
    hostCommands_->installs.cancel();
  }
  pool_.reset();
}

std::string CommandRouter::pageScript(std::string_view postExpression) const {
  std::string script(kPageScript);
  replaceOnce(script, "@KEY@", key_);
  replaceOnce(script, "@POST@", postExpression);
  return script;
}

Reply CommandRouter::replyThrough(PostAnswer post) const {
  // Holding the port keeps the way to the main loop alive for answers that come late, from a
  // facility's thread or the pool.
  return [port = port_, post = std::move(post)](CommandResult result) {
    port->runOnMainLoop([post, text = encodeAnswer(result)] { post(text); });
  };
}

void CommandRouter::receive(std::string_view message, PostAnswer post) {
  Reply reply = replyThrough(std::move(post));
  nlohmann::json request = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object() || !request.contains("name") || !request["name"].is_string()) {
    reply(CommandResult::failure(kMalformedRequest));
    return;
  }
  auto key = request.find("key");
  if (key == request.end() || !key->is_string() || key->get_ref<const std::string&>() != key_ ||
      !port_->pageIsOwn()) {
    reply(CommandResult::failure(kNotTheAppPage));
    return;
  }
  const std::string name = request["name"];
  const nlohmann::json args = request.contains("args") ? request["args"] : nlohmann::json();

  if (auto facility = facilities_.commands.find(name); facility != facilities_.commands.end()) {
    try {
      facility->second(args, reply);
    } catch (const std::exception& error) {
      reply(CommandResult::failure("Host command " + name + " failed: " + error.what()));
    } catch (...) {
      reply(CommandResult::failure("Host command " + name + " failed"));
    }
    return;
  }
  if (hostCommands_ == nullptr) {
    reply(CommandResult::failure("Unknown host command: " + name));
    return;
  }
  // The channel's own checks come first: a refused request runs no command code at all.
  if (auto refusal = refuseRequest(name, args)) {
    reply(CommandResult::failure(*refusal));
    return;
  }
  // Commands may wait (the sign-in capture up to 300 s): they run on the pool, never here.
  pool_->submit([name, args, context = hostCommands_, reply = std::move(reply)] {
    reply(runHostCommand(name, args, *context));
  });
}

void CommandRouter::pageChanged() {
  for (const auto& drop : facilities_.pageLeft) drop();
  // Ending the capture frees its port for the new page's "Sign in".
  if (hostCommands_ != nullptr) hostCommands_->captures.cancel(std::chrono::milliseconds(0));
}

void CommandRouter::emit(std::string_view event, const nlohmann::json& payload) {
  port_->runScript(hostEventScript(event, payload));
}

}  // namespace tavrin::host

#include "app/command_bridge.h"

#include <cstdio>
#include <memory>
#include <random>

#include "app/gobject_ptr.h"
#include "app/main_loop.h"
#include "app/signal_connection.h"

namespace tavrin::host {
namespace {

constexpr const char* kHandlerName = "tavrin";

// Injected into every top-level page before its own scripts run. Messages and answers travel as
// JSON text so nothing depends on how WebKit converts values.
constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__TAVRIN_HOST__ || !window.webkit || !window.webkit.messageHandlers.tavrin) return;
  const channel = window.webkit.messageHandlers.tavrin;
  const key = '@KEY@';
  const host = Object.freeze({
    invoke(name, args) {
      let message;
      try {
        message = JSON.stringify({ name: String(name), args: args === undefined ? null : args, key });
      } catch (error) {
        return Promise.reject(new Error('Host request arguments are not JSON'));
      }
      return channel.postMessage(message).then((text) => {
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

std::string bridgeScript(const std::string& key) {
  std::string script = kBridgeScript;
  script.replace(script.find("@KEY@"), 5, key);
  return script;
}

std::string dumpSafely(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reply values are made in a context of the bridge's own: the context of the incoming message lives
// only as long as its signal emission.
JSCContext* replyContext() {
  static JSCContext* context = jsc_context_new();
  return context;
}

// Carries the WebKit reply object to whichever thread answers, and back to the main loop.
Reply makeReply(WebKitScriptMessageReply* reply) {
  struct Pending {
    explicit Pending(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
    // The last holder may be a worker thread; WebKit objects are released on the main loop only.
    ~Pending() {
      runOnMainLoop([r = reply] { webkit_script_message_reply_unref(r); });
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    WebKitScriptMessageReply* reply;
  };
  auto pending = std::make_shared<Pending>(reply);
  return [pending](CommandResult result) {
    runOnMainLoop([pending, text = encodeAnswer(result)] {
      GObjectPtr<JSCValue> value(jsc_value_new_string(replyContext(), text.c_str()));
      webkit_script_message_reply_return_value(pending->reply, value.get());
    });
  };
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

CommandBridge::CommandBridge(FacilityTable facilities, bool hostCommands, std::function<bool()> pageIsOwn)
    : facilities_(std::move(facilities)),
      hostCommands_(hostCommands),
      pageIsOwn_(std::move(pageIsOwn)),
      key_(randomKey()),
      pool_(std::make_unique<CommandPool>(kCommandThreads)) {}

CommandBridge::~CommandBridge() {
  defaultHostCommandContext().captures.cancel(std::chrono::milliseconds(0));
  pool_.reset();
}

void CommandBridge::install(WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  connections_.connect<gboolean(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*)>(
      manager, "script-message-with-reply-received::tavrin",
      [this](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply) -> gboolean {
        Reply answer = makeReply(reply);
        if (!jsc_value_is_string(value)) {
          answer(CommandResult::failure("Malformed host request"));
          return TRUE;
        }
        GCharPtr text(jsc_value_to_string(value));
        dispatch(text.get(), std::move(answer));
        return TRUE;
      });
  WebKitUserScript* script =
      webkit_user_script_new(pageScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

std::string CommandBridge::pageScript() const {
  return bridgeScript(key_);
}

void CommandBridge::dispatch(std::string_view message, Reply reply) {
  nlohmann::json request = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object() || !request.contains("name") || !request["name"].is_string()) {
    reply(CommandResult::failure("Malformed host request"));
    return;
  }
  auto key = request.find("key");
  if (key == request.end() || !key->is_string() || key->get_ref<const std::string&>() != key_ ||
      (pageIsOwn_ && !pageIsOwn_())) {
    reply(CommandResult::failure(kNotTheAppPage));
    return;
  }
  const std::string name = request["name"];
  const nlohmann::json args = request.contains("args") ? request["args"] : nlohmann::json();

  if (auto facility = facilities_.find(name); facility != facilities_.end()) {
    try {
      facility->second(args, reply);
    } catch (const std::exception& error) {
      reply(CommandResult::failure("Host command " + name + " failed: " + error.what()));
    }
    return;
  }
  if (!hostCommands_) {
    reply(CommandResult::failure("Unknown host command: " + name));
    return;
  }
  // The channel's own checks come first: a refused request runs no command code at all.
  if (auto refusal = refuseRequest(name, args)) {
    reply(CommandResult::failure(*refusal));
    return;
  }
  // Commands may wait (the sign-in capture up to 300 s): they run on the pool, never here.
  pool_->submit([name, args, reply = std::move(reply)] { reply(runHostCommand(name, args)); });
}

}  // namespace tavrin::host

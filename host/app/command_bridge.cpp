#include "app/command_bridge.h"

#include <memory>
#include <thread>

#include "app/gobject_ptr.h"

namespace tavrin::host {
namespace {

constexpr const char* kHandlerName = "tavrin";

// Injected into every top-level page before its own scripts run. Messages and answers travel as
// JSON text so nothing depends on how WebKit converts values.
constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__TAVRIN_HOST__ || !window.webkit || !window.webkit.messageHandlers.tavrin) return;
  const channel = window.webkit.messageHandlers.tavrin;
  const host = Object.freeze({
    invoke(name, args) {
      let message;
      try {
        message = JSON.stringify({ name: String(name), args: args === undefined ? null : args });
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
  if (result.ok) {
    answer["ok"] = result.value;
  } else {
    answer["error"] = result.error;
  }
  return dumpSafely(answer);
}

std::string hostEventScript(std::string_view name, const nlohmann::json& payload) {
  const nlohmann::json detail = {{"event", std::string(name)}, {"payload", payload}};
  return "window.dispatchEvent(new CustomEvent('tavrin-host-event', { detail: " + dumpSafely(detail) +
         " }));";
}

CommandBridge::CommandBridge(FacilityTable facilities, bool hostCommands)
    : facilities_(std::move(facilities)), hostCommands_(hostCommands) {}

void CommandBridge::install(WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::tavrin",
                   G_CALLBACK(&CommandBridge::onMessage), this);
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

gboolean CommandBridge::onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) {
  Reply answer = makeReply(reply);
  if (!jsc_value_is_string(value)) {
    answer(CommandResult::failure("Malformed host request"));
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  static_cast<CommandBridge*>(self)->dispatch(text.get(), std::move(answer));
  return TRUE;
}

void CommandBridge::dispatch(std::string_view message, Reply reply) {
  nlohmann::json request = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object() || !request.contains("name") || !request["name"].is_string()) {
    reply(CommandResult::failure("Malformed host request"));
    return;
  }
  const std::string name = request["name"];
  const nlohmann::json args = request.contains("args") ? request["args"] : nlohmann::json();

  if (auto facility = facilities_.find(name); facility != facilities_.end()) {
    facility->second(args, std::move(reply));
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
  // Commands may wait (the sign-in capture up to 300 s), so each runs on its own thread.
  std::thread([name, args, reply = std::move(reply)] { reply(runHostCommand(name, args)); }).detach();
}

}  // namespace tavrin::host

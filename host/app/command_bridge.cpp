#include "app/command_bridge.h"

#include <memory>

#include "app/gobject_ptr.h"
#include "app/main_loop.h"
#include "app/main_window.h"

namespace tavrin::host {
namespace {

constexpr const char* kHandlerName = "tavrin";

using UserScriptPtr = GOwned<WebKitUserScript, webkit_user_script_unref>;

// Reply values are made in a context of the bridge's own: the context of the incoming message lives
// only as long as its signal emission.
JSCContext* replyContext() {
  static JSCContext* context = jsc_context_new();
  return context;
}

// Holds the WebKit reply object until the router posts the answer on the main loop.
PostAnswer postTo(WebKitScriptMessageReply* reply) {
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
  return [pending](std::string answer) {
    assertOnMainLoop();
    GObjectPtr<JSCValue> value(jsc_value_new_string(replyContext(), answer.c_str()));
    webkit_script_message_reply_return_value(pending->reply, value.get());
  };
}

}  // namespace

const char* const kWebKitPostExpression =
    "window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavrin &&"
    " ((channel) => (message) => channel.postMessage(message))(window.webkit.messageHandlers.tavrin)";

void GtkWindowPort::runOnMainLoop(std::function<void()> task) {
  tavrin::host::runOnMainLoop(std::move(task));
}

void GtkWindowPort::runScript(const std::string& script) {
  window_.runScript(script);
}

bool GtkWindowPort::pageIsOwn() const {
  return window_.showsOwnContent();
}

CommandBridge::CommandBridge(CommandRouter& router, WebKitUserContentManager* manager) {
  assertOnMainLoop();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  connections_.connect<gboolean(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*)>(
      manager, "script-message-with-reply-received::tavrin",
      [&router](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply) -> gboolean {
        // A message that is not text reaches the router as empty text, which it refuses as malformed.
        GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
        router.receive(text ? text.get() : "", postTo(reply));
        return TRUE;
      });
  UserScriptPtr script(webkit_user_script_new(router.pageScript(kWebKitPostExpression).c_str(),
                                              WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
}

}  // namespace tavrin::host

// Conversations, their usage, models and preferences.
#include "http_support.h"
#include "models.h"
#include "routes.h"

namespace tavrin::service {

void register_conversation_routes(httplib::Server& server, ServiceContext& ctx) {
  server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, {{"ok", true}, {"service", "tavrin-service"}});
  });

  server.Get("/sessions", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    send_json(res, 200, {{"sessions", ctx.chats.list_sessions(user->id)}});
  });

  server.Get(R"(/sessions/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const auto history = ctx.chats.history(user->id, req.matches[1].str());
    if (!history) return send_error(res, 404, "not_found", "Conversation not found.");
    send_json(res, 200, *history);
  });

  server.Delete(R"(/sessions/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    if (!ctx.chats.delete_thread(user->id, req.matches[1].str())) {
      return send_error(res, 404, "not_found", "Conversation not found.");
    }
    send_json(res, 200, {{"ok", true}});
  });

  server.Get(R"(/usage/sessions/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const auto usage = ctx.chats.session_usage(user->id, req.matches[1].str());
    if (!usage) return send_error(res, 404, "not_found", "Conversation not found.");
    send_json(res, 200, *usage);
  });

  // The model list is public: the client asks for it before sign-in too.
  server.Get("/models",
             [](const httplib::Request&, httplib::Response& res) { send_json(res, 200, models_answer()); });

  server.Get("/preferences", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    send_json(res, 200, {{"preferences", ctx.preferences.get(user->id)}});
  });

  server.Patch("/preferences", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const auto body = read_json_object(req, res);
    if (!body) return;
    const auto changes = body->find("preferences");
    if (changes == body->end() || !changes->is_object()) {
      return send_error(res, 400, "invalid_request", "preferences must be an object.");
    }
    send_json(res, 200, {{"preferences", ctx.preferences.merge(user->id, *changes)}});
  });
}

}  // namespace tavrin::service

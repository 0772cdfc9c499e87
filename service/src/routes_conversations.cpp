// Conversations, their usage, models and preferences.
#include "http_support.h"
#include "models.h"
#include "refusals.h"
#include "routes.h"

namespace tavrin::service {

// Except for /health and /models, each handler begins with require_user and returns at once when
// it gives no user. The user's id then goes into each store call, so a handler never looks up a
// conversation by its id alone.
void register_conversation_routes(httplib::Server& server, ServiceContext& ctx) {
  server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, {{"ok", true}, {"service", "tavrin-service"}});
  });

  server.Get("/sessions", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    // Made as an array from the start, so a user without conversations gets [] and not null.
    auto sessions = nlohmann::json::array();
    // Reads ctx.threads alone: a conversation held only by ctx.incognito can be opened by its id
    // below but isn't listed here.
    for (const auto& thread : ctx.threads.list(user->id)) {
      sessions.push_back(
          {{"threadId", thread.id}, {"title", thread.title}, {"updatedAt", thread.updated_at}});
    }
    send_json(res, 200, {{"sessions", sessions}});
  });

  // The group matches one path segment without a slash, so /sessions/abc gives "abc" while
  // /sessions/abc/x doesn't match this route.
  server.Get(R"(/sessions/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    auto history = ctx.threads.history(user->id, req.matches[1].str());
    // Asked only when the stored conversations don't have the id; the 404 needs both to come back
    // empty.
    if (!history) history = ctx.incognito.history(user->id, req.matches[1].str());
    if (!history) return send_refusal(res, kConversationNotFound);
    send_json(res, 200,
              {{"threadId", history->thread.id},
               {"title", history->thread.title},
               {"updatedAt", history->thread.updated_at},
               {"messages", history->messages}});
  });

  server.Delete(R"(/sessions/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const std::string thread_id = req.matches[1].str();
    // The && stops at the first success: ctx.threads is asked to remove the conversation only when
    // ctx.incognito had nothing to remove. The refusal goes out only when both answered false.
    if (!ctx.incognito.remove(user->id, thread_id) && !ctx.threads.remove(user->id, thread_id))
      return send_refusal(res, kConversationNotFound);
    send_json(res, 200, {{"ok", true}});
  });

  server.Get(R"(/usage/sessions/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const std::string thread_id = req.matches[1].str();
    // An incognito conversation has no runs: nothing of it is counted per conversation.
    const auto usage = ctx.incognito.has(user->id, thread_id) ? std::optional(RunUsage{})
                                                              : ctx.runs.thread_usage(user->id, thread_id);
    // The incognito branch always yields a value, so this 404 can only come from thread_usage.
    if (!usage) return send_refusal(res, kConversationNotFound);
    send_json(res, 200,
              {{"threadId", thread_id},
               {"costUsd", usage->cost_usd},
               {"calls", usage->calls},
               {"inputTokens", usage->tokens.input},
               {"outputTokens", usage->tokens.output},
               {"cacheReadTokens", usage->tokens.cache_read},
               {"cacheWriteTokens", usage->tokens.cache_write}});
  });

  // The model list is public: the client asks for it before sign-in too.
  server.Get("/models",
             [](const httplib::Request&, httplib::Response& res) { send_json(res, 200, models_answer()); });

  server.Get("/preferences", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    send_json(res, 200, {{"preferences", ctx.preferences.get(user->id)}});
  });

  // Changes are merged into what the user already has, and the answer carries the whole merged
  // result, not just the part sent.
  server.Patch("/preferences", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const auto body = read_json_object(req, res);
    if (!body) return;
    const auto changes = body->find("preferences");
    // A missing field, null or an array is refused here, so merge only ever gets an object. An
    // empty object passes.
    if (changes == body->end() || !changes->is_object()) {
      return send_error(res, 400, "invalid_request", "preferences must be an object.");
    }
    auto merged = ctx.preferences.merge(user->id, *changes);
    // No value from merge means the result would be over the size limit, which is answered as 413.
    if (!merged) {
      return send_error(res, 413, "payload_too_large", "Preferences are limited to 64 KB in all.");
    }
    // merged is left non-const so that it can be moved into the answer; it isn't used afterwards.
    send_json(res, 200, {{"preferences", std::move(*merged)}});
  });
}

}  // namespace tavrin::service

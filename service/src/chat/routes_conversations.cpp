// Conversations, their search, their usage, models and preferences.
#include <charconv>

#include "chat/models.h"
#include "http/http_support.h"
#include "http/refusals.h"
#include "http/routes.h"

namespace tavrin::service {
namespace {

// Bytes, not characters: 250 two-byte letters just fit.
constexpr size_t kSearchTextLimit = 500;
constexpr size_t kSearchDefaultResults = 20;
constexpr size_t kSearchMaxResults = 50;

}  // namespace

// The handlers hold ctx by reference, so it must outlive the server. Those that need a user return
// at once when require_user gives none, and pass that user's id to each store they ask, so a
// thread id from the path is never looked up alone.
void register_conversation_routes(httplib::Server& server, ServiceContext& ctx) {
  // Asks for no user and reads no store, so it tells only that the server is answering requests.
  server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, {{"ok", true}, {"service", "tavrin-service"}});
  });

  server.Get("/sessions", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    auto sessions = nlohmann::json::array();
    // Only the saved threads are listed. An incognito conversation does not show up here, though
    // it can be opened by its id below.
    for (const auto& thread : ctx.threads.list(user->id)) {
      sessions.push_back(
          {{"threadId", thread.id}, {"title", thread.title}, {"updatedAt", thread.updated_at}});
    }
    send_json(res, 200, {{"sessions", sessions}});
  });

  // Search answers 200 with no results for text without a word, so a box being cleared is never an error.
  server.Get("/conversations/search", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    // A missing q reads as an empty string, so it is searched like a cleared box and not refused.
    const std::string text = req.get_param_value("q");
    if (text.size() > kSearchTextLimit) {
      return send_refusal(res, search_text_too_long(kSearchTextLimit));
    }
    size_t limit = kSearchDefaultResults;
    if (req.has_param("limit")) {
      const std::string given = req.get_param_value("limit");
      size_t parsed = 0;
      const auto [ptr, ec] = std::from_chars(given.data(), given.data() + given.size(), parsed);
      // from_chars stops at the first character that does not fit, so ptr must have reached the
      // end: "20x" parses as 20 but is refused. "-5" fails because the type is unsigned, a number
      // too large for it sets ec, and "0" and "51" fall outside the range.
      if (given.empty() || ec != std::errc() || ptr != given.data() + given.size() || parsed < 1 ||
          parsed > kSearchMaxResults) {
        return send_refusal(res, search_limit_invalid(kSearchMaxResults));
      }
      limit = parsed;
    }
    auto results = nlohmann::json::array();
    for (const auto& hit : ctx.threads.search(user->id, text, limit)) {
      // An empty message id goes out as null, so a client need not treat "" as an id. Both
      // branches are wrapped in json because the conditional needs one type.
      results.push_back(
          {{"threadId", hit.thread_id},
           {"title", hit.title},
           {"updatedAt", hit.updated_at},
           {"messageId", hit.message_id.empty() ? nlohmann::json(nullptr) : nlohmann::json(hit.message_id)},
           {"snippet", hit.snippet}});
    }
    send_json(res, 200, {{"results", results}});
  });

  // The pattern takes one non-empty path segment and must match the whole path, so /sessions/a/b
  // does not land here.
  server.Get(R"(/sessions/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    auto history = ctx.threads.history(user->id, req.matches[1].str());
    // The incognito store is asked only when the saved threads have no such conversation for this
    // user; both give the same kind of history, so one answer serves either.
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
    // The incognito store goes first, and a removal there leaves the saved threads untouched. The
    // refusal is sent only when both answer false.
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
    // An incognito conversation always passes this check, carrying the counts of a default
    // RunUsage; the refusal is for a thread that ctx.runs has no answer for.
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

  server.Patch("/preferences", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const auto body = read_json_object(req, res);
    if (!body) return;
    const auto changes = body->find("preferences");
    // A missing key, null, an array or a string is refused before merge is called, so such a
    // request changes nothing.
    if (changes == body->end() || !changes->is_object()) {
      return send_refusal(res, kPreferencesNotObject);
    }
    // The client gets the merged preferences back whole, not just its own changes, so it needs no
    // second read.
    auto merged = ctx.preferences.merge(user->id, *changes);
    if (!merged) {
      return send_refusal(res, kPreferencesTooLarge);
    }
    send_json(res, 200, {{"preferences", std::move(*merged)}});
  });
}

}  // namespace tavrin::service

// POST /chat: a durable turn becomes a run answered by its acceptance headers; an incognito turn streams
// its chat events in the answer's own body.
#include <memory>

#include "http_support.h"
#include "models.h"
#include "refusals.h"
#include "reply_builder.h"
#include "routes.h"
#include "secrets.h"

namespace tavrin::service {
namespace {

// An inclusive limit on the key's size(): 200 passes, 201 is refused.
constexpr size_t kMaxIdempotencyKey = 200;

// A chat body that passed read_chat_request: the message has more than whitespace, the model is
// one find_model knows, and the key is non-empty unless the turn is anonymous.
struct ChatRequest {
  std::string message;
  std::string model;
  std::optional<std::string> thread_id;
  bool anonymous = false;
  std::string idempotency_key;
};

// Checks the fields one after another and stops at the first bad one. On nullopt the caller
// returns without writing anything more, so each early return needs its error answer in res first.
std::optional<ChatRequest> read_chat_request(const httplib::Request& req, httplib::Response& res) {
  const auto body = read_json_object(req, res);
  if (!body) return std::nullopt;
  ChatRequest chat;
  const auto message = text_field(*body, "message", true, res);
  if (!message.value) return std::nullopt;
  chat.message = *message.value;
  // Only the test ignores whitespace: the message itself keeps its leading and trailing spaces.
  if (chat.message.find_first_not_of(" \t\r\n") == std::string::npos) {
    send_error(res, 400, "invalid_request", "message must not be empty.");
    return std::nullopt;
  }
  // An optional field has three results: failed ends the request, no value picks the default
  // model, and a value is used as given.
  const auto model = text_field(*body, "model", false, res);
  if (model.failed) return std::nullopt;
  chat.model = model.value.value_or(std::string(kDefaultModelId));
  // stream_transient dereferences find_model(chat.model) without testing it, so an unknown model
  // must not get past this check.
  if (!find_model(chat.model)) {
    send_error(res, 400, "unknown_model", "Unknown model: " + chat.model);
    return std::nullopt;
  }
  const auto thread = text_field(*body, "threadId", false, res);
  if (thread.failed) return std::nullopt;
  chat.thread_id = thread.value;
  // A missing field and an explicit null both leave the turn durable. Any other non-boolean, such
  // as the string "true", is refused rather than converted.
  if (const auto anonymous = body->find("anonymous"); anonymous != body->end() && !anonymous->is_null()) {
    if (!anonymous->is_boolean()) {
      send_error(res, 400, "invalid_request", "anonymous must be a boolean.");
      return std::nullopt;
    }
    chat.anonymous = anonymous->get<bool>();
  }
  const auto body_key = text_field(*body, "idempotencyKey", false, res);
  if (body_key.failed) return std::nullopt;
  const std::string header_key = req.get_header_value("Idempotency-Key");
  // The key may come from the header, the body or both, but two keys must match. A missing header
  // reads as an empty string, so it never conflicts.
  if (!header_key.empty() && body_key.value && *body_key.value != header_key) {
    send_error(res, 400, "invalid_request",
               "The Idempotency-Key header and the body's idempotencyKey differ.");
    return std::nullopt;
  }
  chat.idempotency_key = header_key.empty() ? body_key.value.value_or("") : header_key;
  // Only a durable turn must bring a key; an anonymous one may go on with an empty key.
  if (!chat.anonymous && chat.idempotency_key.empty()) {
    send_error(res, 400, "invalid_request", "The Idempotency-Key header is required.");
    return std::nullopt;
  }
  if (chat.idempotency_key.size() > kMaxIdempotencyKey) {
    send_error(res, 400, "invalid_request", "The idempotency key is longer than 200 characters.");
    return std::nullopt;
  }
  return chat;
}

// Answers with the run's ids as soon as the turn is submitted; the reply itself is made later by
// the executor and read from the run's event stream.
void accept_durable(ServiceContext& ctx, const User& user, const ChatRequest& chat, httplib::Response& res) {
  // Asked before submit, so a key this user already spent on an incognito turn is refused before a
  // run is created under it.
  if (ctx.incognito.knows_key(user.id, chat.idempotency_key)) return send_refusal(res, kIdempotencyConflict);
  const auto result =
      ctx.runs.submit({user.id, chat.message, chat.model, chat.thread_id, chat.idempotency_key});
  if (const auto refusal = refusal_for(result.outcome)) return send_refusal(res, *refusal);
  // A replayed turn gets the same answer with the earlier run's ids, but must not start that run a
  // second time.
  if (result.outcome == SubmitOutcome::kAccepted) ctx.executor.start(result.run);
  const auto& run = result.run;
  res.set_header("x-run-id", run.id);
  res.set_header("x-thread-id", run.thread_id);
  res.set_header("idempotency-key", run.idempotency_key);
  send_json(res, 200,
            {{"runId", run.id}, {"threadId", run.thread_id}, {"idempotencyKey", run.idempotency_key}});
}

// The reply of an incognito turn, written event by event into the answer.
struct IncognitoReply {
  // Lives in a shared_ptr held by the content provider, because the events are written after the
  // request handler has returned.
  IncognitoTurn turn;
  std::string model;
  ReplyPlan plan;
  // Index of the next plan step to look at; it only moves forward.
  size_t next = 0;
  // Gathers the events already streamed, so that the finished message row can be built from them
  // at the end.
  ReplyBuilder reply;
  bool stored = false;
  std::string user_id;
  nlohmann::json tool_start;  // the last tool step begun, to know what work its end starts
};

// Begins the turn and plans the whole reply first, while a refusal can still be sent as a plain
// error, then hands the plan to a content provider that plays it out. The last 8 characters of
// user_message_id are cut out for the plan, so that id must have at least 8.
void stream_transient(ServiceContext& ctx, const User& user, const ChatRequest& chat,
                      httplib::Response& res) {
  const auto turn =
      ctx.incognito.begin({user.id, chat.message, chat.model, chat.thread_id, chat.idempotency_key});
  if (const auto refusal = refusal_for(turn.outcome)) return send_refusal(res, *refusal);
  auto reply = std::make_shared<IncognitoReply>();
  reply->turn = turn;
  reply->model = chat.model;
  reply->user_id = user.id;
  // The assistant is deterministic, so a replayed turn streams the same reply again.
  reply->plan = plan_reply({chat.message, *find_model(chat.model), turn.thread_id,
                            turn.user_message_id.substr(turn.user_message_id.size() - 8),
                            user.id + "/" + turn.user_message_id, turn.position, turn.position + 1,
                            ctx.memory.enforced_texts(user.id)});
  // Incognito keeps nothing of the conversation, but its model calls are used like any other's. A replay
  // of the same turn calls no model again.
  if (turn.outcome == SubmitOutcome::kAccepted) {
    const ModelInfo model = *find_model(chat.model);
    add_quota_notice(reply->plan, ctx.account.meter.quota_notice_for(user.id, model, reply->plan));
    if (provider_answered(reply->plan)) ctx.account.meter.meter_reply(user.id, model, reply->plan);
  }

  res.set_header("Cache-Control", "no-cache");
  // httplib calls this again and again until it calls done or returns false. Each call sends at
  // most one event, and the position is kept in reply between calls. ctx is held by reference and
  // must outlive the answer.
  res.set_chunked_content_provider("text/event-stream", [&ctx, reply](size_t, httplib::DataSink& sink) {
    auto& steps = reply->plan.steps;
    // Steps that aren't chat events, such as run state changes, are skipped: an incognito turn has
    // no run to record them on.
    while (reply->next < steps.size() && steps[reply->next].kind != ReplyStep::Kind::kChatEvent)
      ++reply->next;
    if (reply->next >= steps.size()) {
      // The turn is finished once its last event is out; the flag keeps a further call from
      // finishing it twice.
      if (!reply->stored) {
        reply->stored = true;
        ctx.incognito.finish(reply->turn, reply->reply.row(new_id("msg_"), reply->turn.user_message_id,
                                                           iso8601(system_now_ms()), "", reply->model));
      }
      sink.done();
      return true;
    }
    // False means the service is stopping, and returning false breaks the answer off instead of
    // ending it normally.
    if (!ctx.signals.pause(ctx.config.pace)) return false;
    const auto& event = steps[reply->next++].event;
    const std::string type = event.value("type", "");
    // Must be kept before the end event is handled, since build_started_by needs both halves of
    // the tool step.
    if (type == "tool_use_start") reply->tool_start = event;
    // Work an incognito reply starts runs like any other, so its card can follow it.
    if (auto spec = type == "tool_use_end" ? build_started_by(reply->tool_start, event) : std::nullopt) {
      spec->user_id = reply->user_id;
      spec->thread_id = reply->turn.thread_id;
      spec->ephemeral = true;
      ctx.builds.start(*spec);
    }
    reply->reply.apply(event, system_now_ms());
    const std::string frame = sse_event(event);
    return sink.write(frame.data(), frame.size());
  });
}

}  // namespace

// The user is checked before the body is read, and both helpers leave their own error answer when
// they return nothing.
void register_chat_routes(httplib::Server& server, ServiceContext& ctx) {
  server.Post("/chat", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const auto chat = read_chat_request(req, res);
    if (!chat) return;
    if (chat->anonymous) return stream_transient(ctx, *user, *chat, res);
    accept_durable(ctx, *user, *chat, res);
  });
}

}  // namespace tavrin::service

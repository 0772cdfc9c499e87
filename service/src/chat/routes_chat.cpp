// POST /chat: a durable turn becomes a run answered by its acceptance headers; an incognito turn streams
// its chat events in the answer's own body.
#include <memory>

#include "chat/models.h"
#include "chat/reply_builder.h"
#include "chat/reply_player.h"
#include "http/event_stream.h"
#include "http/http_support.h"
#include "http/refusals.h"
#include "http/routes.h"
#include "storage/secrets.h"

namespace tavrin::service {
namespace {

// Counted in bytes, as it is compared with the string's size().
constexpr size_t kMaxIdempotencyKey = 200;

struct ChatRequest {
  std::string message;
  std::string model;
  std::optional<std::string> thread_id;
  bool anonymous = false;
  std::string idempotency_key;
};

// An empty result ends the request: the caller returns without writing an answer, so each early
// return here relies on the refusal being in res already. The checks run in order and stop at the
// first failure.
std::optional<ChatRequest> read_chat_request(const httplib::Request& req, httplib::Response& res) {
  const auto body = read_json_object(req, res);
  if (!body) return std::nullopt;
  ChatRequest chat;
  const auto message = text_field(*body, "message", true, res);
  if (!message.value) return std::nullopt;
  chat.message = *message.value;
  if (chat.message.find_first_not_of(" \t\r\n") == std::string::npos) {
    send_refusal(res, kMessageEmpty);
    return std::nullopt;
  }
  const auto model = text_field(*body, "model", false, res);
  // An optional field can lack a value in two ways: failed stops the request, while plain absence
  // falls through to the default model.
  if (model.failed) return std::nullopt;
  chat.model = model.value.value_or(std::string(kDefaultModelId));
  // stream_transient dereferences find_model for this id without testing it, so an unknown model
  // must not get past this point.
  if (!find_model(chat.model)) {
    send_refusal(res, unknown_model(chat.model));
    return std::nullopt;
  }
  const auto thread = text_field(*body, "threadId", false, res);
  if (thread.failed) return std::nullopt;
  chat.thread_id = thread.value;
  // A missing or null flag leaves the turn durable; the string "true" or the number 1 is refused,
  // not converted.
  if (const auto anonymous = body->find("anonymous"); anonymous != body->end() && !anonymous->is_null()) {
    if (!anonymous->is_boolean()) {
      send_refusal(res, kAnonymousNotBoolean);
      return std::nullopt;
    }
    chat.anonymous = anonymous->get<bool>();
  }
  const auto body_key = text_field(*body, "idempotencyKey", false, res);
  if (body_key.failed) return std::nullopt;
  const std::string header_key = req.get_header_value("Idempotency-Key");
  // The key may come in the header, in the body, or in both when they are equal: header "a" with
  // body "b" is refused, since neither could be preferred without ignoring the other.
  if (!header_key.empty() && body_key.value && *body_key.value != header_key) {
    send_refusal(res, kIdempotencyKeysDiffer);
    return std::nullopt;
  }
  chat.idempotency_key = header_key.empty() ? body_key.value.value_or("") : header_key;
  // Only a durable turn must bring a key; an incognito one may go on with an empty string.
  if (!chat.anonymous && chat.idempotency_key.empty()) {
    send_refusal(res, kIdempotencyKeyRequired);
    return std::nullopt;
  }
  if (chat.idempotency_key.size() > kMaxIdempotencyKey) {
    send_refusal(res, kIdempotencyKeyTooLong);
    return std::nullopt;
  }
  return chat;
}

void accept_durable(ServiceContext& ctx, const User& user, const ChatRequest& chat, httplib::Response& res) {
  // Asked before submit, so a key the incognito side already knows for this user never creates a
  // run.
  if (ctx.incognito.knows_key(user.id, chat.idempotency_key)) return send_refusal(res, kIdempotencyConflict);
  const auto result =
      ctx.runs.submit({user.id, chat.message, chat.model, chat.thread_id, chat.idempotency_key});
  if (const auto refusal = refusal_for(result.outcome)) return send_refusal(res, *refusal);
  // An outcome that is neither accepted nor refused still answers with the run's ids below, but
  // its run is not handed to the executor here.
  if (result.outcome == SubmitOutcome::kAccepted) ctx.executor.start(result.run);
  const auto& run = result.run;
  res.set_header("x-run-id", run.id);
  res.set_header("x-thread-id", run.thread_id);
  res.set_header("idempotency-key", run.idempotency_key);
  send_json(res, 200,
            {{"runId", run.id}, {"threadId", run.thread_id}, {"idempotencyKey", run.idempotency_key}});
}

// An incognito turn's reply is written event by event into the answer and kept in memory when it ends.
struct IncognitoReply {
  IncognitoTurn turn;
  std::string model;
  std::string user_id;
  ReplyPlayer player;
};

// Made anew for each step, so whatever must last from one step to the next lives in the reply or
// the context it refers to.
class IncognitoOutlet final : public ReplyOutlet {
 public:
  IncognitoOutlet(ServiceContext& ctx, const IncognitoReply& reply, EventWriter& writer)
      : ctx_(ctx), reply_(reply), writer_(writer) {}

  // Work an incognito reply starts runs like any other, so its card can follow it.
  void tool_ending(const nlohmann::json& tool_start, const nlohmann::json& tool_end) override {
    // The player calls this before it sends the tool_use_end event, so a build is started even if
    // that write then fails.
    if (auto spec = build_started_by(tool_start, tool_end)) {
      spec->user_id = reply_.user_id;
      spec->thread_id = reply_.turn.thread_id;
      spec->ephemeral = true;
      ctx_.builds.start(*spec);
    }
  }
  void chat_event(const nlohmann::json& event) override { written_ = writer_.event(event); }
  // The answer carries the chat events only: an incognito turn has no run whose state a client follows.
  void state_changed(const std::string&, const ReplyStep&) override {}
  void finished(const std::string&, const ReplyStep&, const ReplyBuilder& built, const ReplyPlan&) override {
    // The run id is left empty because the turn has no run. A replayed turn ends here too, with a
    // newly made message id and time.
    ctx_.incognito.finish(reply_.turn, built.row(new_id("msg_"), reply_.turn.user_message_id,
                                                 iso8601(system_now_ms()), "", reply_.model));
  }
  bool written() const { return written_; }

 private:
  ServiceContext& ctx_;
  const IncognitoReply& reply_;
  EventWriter& writer_;
  // Starts true because a step that writes nothing, such as a state change or the end, must not
  // look like a lost client.
  bool written_ = true;
};

void stream_transient(ServiceContext& ctx, const User& user, const ChatRequest& chat,
                      httplib::Response& res) {
  // This settles the thread, the user message id and the position that the request below is built
  // from, so its outcome has to be checked before they are used.
  const auto turn =
      ctx.incognito.begin({user.id, chat.message, chat.model, chat.thread_id, chat.idempotency_key});
  if (const auto refusal = refusal_for(turn.outcome)) return send_refusal(res, *refusal);
  // The assistant is deterministic, so a replayed turn streams the same reply again, but calls no model:
  // it is not metered a second time.
  const ReplyRequest request{chat.message,
                             *find_model(chat.model),
                             turn.thread_id,
                             turn.user_message_id.substr(turn.user_message_id.size() - 8),
                             user.id + "/" + turn.user_message_id,
                             turn.position,
                             turn.position + 1,
                             ctx.memory.enforced_texts(user.id)};
  ReplyMetering metering;
  // For a replay the meter stays null, which also leaves out the quota notice, since the player
  // adds one only when it has a meter.
  if (turn.outcome == SubmitOutcome::kAccepted) metering = {&ctx.account.meter, user.id};
  // Shared ownership keeps the player and its position alive as long as the stream callback
  // exists, past the return of this function. ctx is only referenced and must outlive it.
  auto reply = std::make_shared<IncognitoReply>(
      IncognitoReply{turn, chat.model, user.id, ReplyPlayer(request, "queued", std::move(metering))});

  serve_event_stream(res, [&ctx, reply](EventWriter& writer) {
    // Each call plays one step. The last step still answers kContinue when nothing failed to
    // write, and the call after it ends the stream here, before any pause.
    if (reply->player.at_end()) return Step::kDone;
    // When the pause is cut short, or a write fails below, the rest of the reply is not played:
    // finished is not reached, so no row is kept and nothing is metered.
    if (!ctx.signals.pause(reply->player.pause_before_next(ctx.config.pace))) return Step::kAbort;
    IncognitoOutlet outlet(ctx, *reply, writer);
    reply->player.step(outlet);
    return outlet.written() ? Step::kContinue : Step::kAbort;
  });
}

}  // namespace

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

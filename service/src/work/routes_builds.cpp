// Builds the assistant started: their live event stream, the agent thread behind them and the interrupt.
#include <chrono>
#include <memory>

#include "chat/run_frames.h"
#include "http/event_stream.h"
#include "http/http_support.h"
#include "http/routes.h"
#include "http/stream_credential.h"

namespace tavrin::service {
namespace {

// What one event stream remembers between steps. trace_sent is both the number of trace events
// sent and the index of the next one, and last_write is when the client last got anything, from
// which the heartbeat is timed.
struct BuildStream {
  explicit BuildStream(StreamCredential held) : credential(std::move(held)) {}
  StreamCredential credential;
  std::string user_id;
  std::string build_id;
  size_t trace_sent = 0;
  // Starts as JSON null, so the first step sends the build's current status even when nothing has
  // changed since the client connected.
  nlohmann::json last_status;
  std::chrono::steady_clock::time_point last_write = std::chrono::steady_clock::now();
};

// Sends what changed since the last step: new trace events, then the status when it moved (so a finished
// build's final status is the frame just before "end"). A finished
// build ends the stream with its final status and "end".
Step stream_step(ServiceContext& ctx, BuildStream& stream, EventWriter& writer) {
  if (ctx.builds.stopping() || ctx.signals.stopping() || !stream.credential.holds(ctx.auth))
    return Step::kDone;
  // The version is read before the view. A change that lands after the view then makes this number
  // out of date, so the wait below does not sleep through it.
  const uint64_t seen = ctx.builds.version();
  const auto view = ctx.builds.view(stream.user_id, stream.build_id);
  if (!view) return Step::kDone;
  bool wrote = false;
  // With 3 events sent and 5 in the trace, this sends indexes 2 + 1 and 4 and stops at 5. The
  // count moves only after a successful write.
  for (; stream.trace_sent < view->trace.size(); ++stream.trace_sent) {
    if (!writer.event(build_trace_frame(view->trace[stream.trace_sent]))) return Step::kAbort;
    wrote = true;
  }
  if (view->status != stream.last_status) {
    if (!writer.event(build_status_frame(view->status))) return Step::kAbort;
    stream.last_status = view->status;
    wrote = true;
  }
  if (view->finished) return writer.event(build_end_frame()) ? Step::kDone : Step::kAbort;
  const auto now = std::chrono::steady_clock::now();
  // Something was sent, so the next step looks again at once instead of waiting.
  if (wrote) {
    stream.last_write = now;
    return Step::kContinue;
  }
  const auto due = stream.last_write + ctx.config.heartbeat;
  if (now < due) {
    // With a heartbeat of 15 s and the last write 4 s ago, this waits up to 11 s. The cast to
    // milliseconds rounds down, so without the extra one a remainder below a millisecond would
    // become a wait of zero and the steps would spin until the heartbeat fell due.
    ctx.builds.wait_for_change(seen, std::chrono::duration_cast<std::chrono::milliseconds>(due - now) +
                                         std::chrono::milliseconds(1));
    return Step::kContinue;
  }
  stream.last_write = now;
  return writer.heartbeat() ? Step::kContinue : Step::kAbort;
}

void send_unknown_build(httplib::Response& res) {
  send_refusal(res, kBuildNotFound, ErrorForm::kText);
}

}  // namespace

void register_build_routes(httplib::Server& server, ServiceContext& ctx) {
  server.Get(R"(/builds/([^/]+)/events)", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const std::string build_id = req.matches[1].str();
    // Checked before the stream opens, while a plain refusal can still be sent; once it is open, a
    // build that cannot be viewed just ends it.
    if (!ctx.builds.view(user->id, build_id)) return send_unknown_build(res);
    // The callback holds a share of this state, so it lives on after the handler returns and until
    // the stream lets go of the callback. ctx is captured by reference and has to outlive the
    // server's streams.
    auto stream = std::make_shared<BuildStream>(StreamCredential(bearer_token(req), ctx.config.heartbeat));
    stream->user_id = user->id;
    stream->build_id = build_id;
    serve_event_stream(res,
                       [&ctx, stream](EventWriter& writer) { return stream_step(ctx, *stream, writer); });
  });

  server.Get(R"(/builds/([^/]+)/thread)", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const auto view = ctx.builds.view(user->id, req.matches[1].str());
    if (!view) return send_unknown_build(res);
    nlohmann::json thread = {
        {"events", view->thread_events},
        {"seededIntent", view->seeded_intent},
        {"usageSummary", {{"calls", view->memory_calls}, {"costUsd", view->memory_cost_usd}}}};
    send_json(res, 200, {{"thread", thread}});
  });

  server.Post(R"(/builds/([^/]+)/interrupt)", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    // An interrupt that comes after the build's end is refused, so the caller can tell it from one
    // that was accepted.
    switch (ctx.builds.interrupt(user->id, req.matches[1].str())) {
      case InterruptOutcome::kAccepted:
        return send_json(res, 200,
                         {{"ok", true}, {"note", "The build was interrupted; its partial work is kept."}});
      case InterruptOutcome::kFinished:
        return send_refusal(res, kBuildFinished, ErrorForm::kText);
      case InterruptOutcome::kUnknown:
        return send_unknown_build(res);
    }
  });
}

}  // namespace tavrin::service

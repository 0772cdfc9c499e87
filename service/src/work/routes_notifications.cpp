// Notifications: the list, the live stream, read marks and the single winning claim.
#include <chrono>
#include <memory>

#include "chat/run_frames.h"
#include "http/event_stream.h"
#include "http/http_support.h"
#include "http/routes.h"
#include "http/stream_credential.h"

namespace tavrin::service {
namespace {

// What one notification stream remembers between steps. cursor is the seq of the last notification
// taken from after(); the backlog is sent apart from it and does not move it.
struct NotificationStream {
  explicit NotificationStream(StreamCredential held) : credential(std::move(held)) {}
  StreamCredential credential;
  std::string user_id;
  int64_t cursor = 0;
  bool greeted = false;
  std::vector<StoredNotification> backlog;  // missed notifications, sent first
  std::chrono::steady_clock::time_point last_write = std::chrono::steady_clock::now();
};

// Runs one pass: the greeting, the backlog, then whatever is newer than the cursor. Only a pass
// that finds nothing newer waits or sends a heartbeat.
Step stream_step(ServiceContext& ctx, NotificationStream& stream, EventWriter& writer) {
  // Ended without a word, so a client reconnects and learns about its credential from the 401.
  if (ctx.signals.stopping() || !stream.credential.holds(ctx.auth)) return Step::kDone;
  if (!stream.greeted) {
    // A comment line at once, so a reader knows the stream is following before anything is published.
    stream.greeted = true;
    if (!writer.comment("open")) return Step::kAbort;
  }
  for (const auto& missed : stream.backlog) {
    if (!writer.event(notification_frame(missed))) return Step::kAbort;
    stream.last_write = std::chrono::steady_clock::now();
  }
  // Emptied once all of it is written, so later passes skip it. A failed write returns before
  // this, but it also aborts the stream, so nothing is sent again.
  stream.backlog.clear();
  // Read before the query, so that a notification published after the query makes this number out
  // of date and the wait below does not sleep through it.
  const uint64_t seen = ctx.signals.version();
  const auto fresh = ctx.notifications.after(stream.user_id, stream.cursor);
  for (const auto& notification : fresh) {
    if (!writer.event(notification_frame(notification))) return Step::kAbort;
    // Moved after each successful write, so the next query starts just past the last notification
    // sent.
    stream.cursor = notification.seq;
    stream.last_write = std::chrono::steady_clock::now();
  }
  // One batch may not be everything, as after() returns at most 100 rows. With 250 waiting, the
  // passes send 100, 100 and 50, and a fourth finds none and goes on to wait.
  if (!fresh.empty()) return Step::kContinue;
  const auto due = stream.last_write + ctx.config.heartbeat;
  const auto now = std::chrono::steady_clock::now();
  if (now < due) {
    // The cast rounds down to whole milliseconds; the extra one keeps a remainder below a
    // millisecond from becoming a wait of zero, repeated until the heartbeat is due.
    ctx.signals.wait_for_change(seen, std::chrono::duration_cast<std::chrono::milliseconds>(due - now) +
                                          std::chrono::milliseconds(1));
    return Step::kContinue;
  }
  // Readers skip it, and a write to a client that left ends the stream.
  stream.last_write = now;
  return writer.heartbeat() ? Step::kContinue : Step::kAbort;
}

}  // namespace

void register_notification_routes(httplib::Server& server, ServiceContext& ctx) {
  server.Get("/notifications", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    send_json(res, 200, {{"notifications", ctx.notifications.list(user->id)}});
  });

  server.Get("/notifications/stream", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    auto stream =
        std::make_shared<NotificationStream>(StreamCredential(bearer_token(req), ctx.config.heartbeat));
    stream->user_id = user->id;
    // The cursor is taken before the backlog. A notification published between the two reads then
    // has a seq above the cursor and is found by after(); in the other order it could be in
    // neither.
    stream->cursor = ctx.notifications.latest_seq(user->id);
    stream->backlog = ctx.notifications.pending(user->id);
    serve_event_stream(res,
                       [&ctx, stream](EventWriter& writer) { return stream_step(ctx, *stream, writer); });
  });

  server.Post(R"(/notifications/([^/]+)/read)", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    if (!ctx.notifications.mark_read(user->id, req.matches[1].str()))
      return send_refusal(res, kNotificationNotFound, ErrorForm::kText);
    send_json(res, 200, {{"ok", true}});
  });

  server.Post(R"(/notifications/([^/]+)/claim)", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    // Losing the claim is a normal answer, a 200 with claimed false, so a client can tell that
    // another one won from an id the user does not have.
    switch (ctx.notifications.claim(user->id, req.matches[1].str())) {
      case ClaimOutcome::kWon:
        return send_json(res, 200, {{"claimed", true}});
      case ClaimOutcome::kTaken:
        return send_json(res, 200, {{"claimed", false}});
      case ClaimOutcome::kUnknown:
        return send_refusal(res, kNotificationNotFound, ErrorForm::kText);
    }
  });
}

}  // namespace tavrin::service

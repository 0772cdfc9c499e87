// Notifications: the list, the live stream, read marks and the single winning claim.
#include <chrono>
#include <memory>

#include "http_support.h"
#include "routes.h"
#include "run_frames.h"
#include "stream_credential.h"

namespace tavrin::service {
namespace {

// What one open stream remembers between calls of its content provider. The provider holds it in a
// shared_ptr, as it outlives the request handler.
struct NotificationStream {
  explicit NotificationStream(StreamCredential held) : credential(std::move(held)) {}
  StreamCredential credential;
  std::string user_id;
  // The seq up to which the live part has been sent; stream_step asks only for notifications after
  // it. The backlog doesn't move it.
  int64_t cursor = 0;
  bool greeted = false;
  std::vector<StoredNotification> backlog;  // missed notifications, sent first
  // Starts at creation, so a quiet stream's first keep-alive is due one heartbeat after it opened.
  std::chrono::steady_clock::time_point last_write = std::chrono::steady_clock::now();
};

// Answers false when the sink didn't take the frame, which callers pass on to end the stream.
bool write_frame(httplib::DataSink& sink, const nlohmann::json& frame) {
  const std::string line = sse_event(frame);
  return sink.write(line.data(), line.size());
}

// Answers false when the client went away.
bool stream_step(ServiceContext& ctx, NotificationStream& stream, httplib::DataSink& sink) {
  if (!stream.greeted) {
    // A comment line at once, so a reader knows the stream is following before anything is published.
    static constexpr char kOpened[] = ": open\n\n";
    stream.greeted = true;
    // The array's size includes the closing null byte, which must not be sent: the 8 characters of
    // this line make sizeof 9.
    if (!sink.write(kOpened, sizeof(kOpened) - 1)) return false;
  }
  for (const auto& missed : stream.backlog) {
    if (!write_frame(sink, notification_frame(missed))) return false;
    stream.last_write = std::chrono::steady_clock::now();
  }
  // Emptied only after the whole backlog went out, so that later steps don't send it again.
  stream.backlog.clear();
  // Read before the query. A notification published after the query then makes the version differ
  // from seen, and the wait below returns at once; read afterwards, it would be slept through
  // until the keep-alive.
  const uint64_t seen = ctx.signals.version();
  const auto fresh = ctx.notifications.after(stream.user_id, stream.cursor);
  for (const auto& notification : fresh) {
    if (!write_frame(sink, notification_frame(notification))) return false;
    // Moved after each successful write, so the next query starts behind the last one sent.
    stream.cursor = notification.seq;
    stream.last_write = std::chrono::steady_clock::now();
  }
  // Returns instead of waiting, so the provider checks for a stop and the credential again before
  // the next query.
  if (!fresh.empty()) return true;
  const auto due = stream.last_write + ctx.config.heartbeat;
  const auto now = std::chrono::steady_clock::now();
  if (now < due) {
    // The cast drops fractions of a millisecond, so one is added to wake after the due time and
    // not just before it. With 2.7 ms left it waits 3 ms, not 2.
    ctx.signals.wait_for_change(seen, std::chrono::duration_cast<std::chrono::milliseconds>(due - now) +
                                          std::chrono::milliseconds(1));
    return true;
  }
  // A comment line: readers skip it, and a write to a client that left ends the stream.
  static constexpr char kKeepAlive[] = ": keep-alive\n\n";
  stream.last_write = now;
  return sink.write(kKeepAlive, sizeof(kKeepAlive) - 1);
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
    // The cursor is taken before the backlog. A notification published between the two calls is
    // then still after the cursor and goes out live; in the other order it could be in neither.
    stream->cursor = ctx.notifications.latest_seq(user->id);
    stream->backlog = ctx.notifications.pending(user->id);
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider("text/event-stream", [&ctx, stream](size_t, httplib::DataSink& sink) {
      // Checked before each step, so a stream open for hours still ends when its credential stops
      // holding. Calling done closes the body normally.
      if (ctx.signals.stopping() || !stream->credential.holds(ctx.auth)) {
        sink.done();
        return true;
      }
      return stream_step(ctx, *stream, sink);
    });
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
    // Losing the claim isn't an error: winner and loser both get 200 and tell themselves apart by
    // the claimed field.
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

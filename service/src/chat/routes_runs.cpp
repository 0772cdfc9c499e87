// The run list and the run event stream: frames after the client's cursor, then the run live, with
// heartbeats while nothing happens. A run in progress is followed from the run feed in memory; a run that
// ended earlier, or frames the feed no longer holds, are read from the database.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <memory>

#include "http/event_stream.h"
#include "http/http_support.h"
#include "http/refusals.h"
#include "http/routes.h"
#include "http/stream_credential.h"

namespace tavrin::service {
namespace {

constexpr int kReplayBatch = 128;
// How long a stop waits for a run that is neither ended nor held by the executor, and how often it looks.
constexpr auto kCancelSettle = std::chrono::seconds(2);
constexpr auto kCancelRetry = std::chrono::milliseconds(20);

std::optional<int64_t> parse_count(const std::string& text, int64_t min, int64_t max) {
  int64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) return std::nullopt;
  return value;
}

nlohmann::json run_record(const RunRow& run) {
  return {{"id", run.id},
          {"threadId", run.thread_id},
          {"state", run.state},
          {"idempotencyKey", run.idempotency_key},
          {"selectedModel", run.selected_model},
          {"requestedModel", run.requested_model},
          {"createdAt", run.created_at},
          {"updatedAt", run.updated_at}};
}

// How often a stream of a run the feed does not hold looks at the database again.
constexpr auto kStoredRunPoll = std::chrono::milliseconds(250);

struct RunStream {
  RunStream(RunFeed& feed, const RunIdentity& identity, StreamCredential held)
      : run(identity), follower(feed.follow(identity.run_id)), credential(std::move(held)) {}
  RunIdentity run;
  RunFeed::Follower follower;
  StreamCredential credential;
  int64_t cursor = 0;
  int64_t sent = 0;  // sequenced frames written on this connection
  std::optional<StreamFault> fault;
  std::chrono::steady_clock::time_point last_write = std::chrono::steady_clock::now();
};

// Writes nothing until `until`; gives up early when the service stops or the client went away.
void hold_silent(const ServiceContext& ctx, std::chrono::steady_clock::time_point until,
                 const EventWriter& writer) {
  constexpr auto kSlice = std::chrono::milliseconds(200);
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    if (!writer.client_present()) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    if (!ctx.signals.pause(std::min(left + std::chrono::milliseconds(1), kSlice))) return;
  }
}

// Applies an armed fault once `sent` frames went out: cut the connection, end the body, send a
// stream_error frame and end, or go silent for a while.
std::optional<Step> apply_fault(const ServiceContext& ctx, RunStream& stream, EventWriter& writer) {
  if (!stream.fault || stream.sent < stream.fault->after_frames) return std::nullopt;
  const StreamFault fault = *stream.fault;
  stream.fault.reset();
  switch (fault.mode) {
    case StreamFault::Mode::kAbort:
      return Step::kAbort;
    case StreamFault::Mode::kEnd:
      return Step::kDone;
    case StreamFault::Mode::kError: {
      const auto frame = stream_error_frame(stream.run, stream.cursor, fault.code, fault.message,
                                            fault.retryable, fault.request_id);
      return writer.event(frame) ? Step::kDone : Step::kAbort;
    }
    case StreamFault::Mode::kHold:
      hold_silent(ctx, std::chrono::steady_clock::now() + std::chrono::milliseconds(fault.hold_ms), writer);
      // The silence counts as the last write, so the next heartbeat is a full interval away.
      stream.last_write = std::chrono::steady_clock::now();
      return std::nullopt;
  }
  return std::nullopt;
}

// Writes one sequenced frame; answers how to go on when the stream ends (the run's final frame, a fault).
std::optional<Step> deliver(const ServiceContext& ctx, RunStream& stream, EventWriter& writer,
                            const StoredEvent& event) {
  if (!writer.event(sequenced_frame(stream.run, event))) return Step::kAbort;
  stream.cursor = event.seq;
  stream.last_write = std::chrono::steady_clock::now();
  ++stream.sent;
  if (event.type == "run.state_changed" && is_terminal_state(event.data.value("state", "")))
    return Step::kDone;
  return apply_fault(ctx, stream, writer);
}

// Sends a heartbeat when the stream has been quiet a full interval, else waits for the run to move (or
// `longest`). The interval runs from this stream's own last write, whatever other runs do meanwhile.
Step heartbeat_or_wait(ServiceContext& ctx, RunStream& stream, EventWriter& writer,
                       const std::function<void(std::chrono::milliseconds)>& wait) {
  const auto now = std::chrono::steady_clock::now();
  const auto due = stream.last_write + ctx.config.heartbeat;
  if (now < due) {
    wait(std::chrono::duration_cast<std::chrono::milliseconds>(due - now) + std::chrono::milliseconds(1));
    return Step::kContinue;
  }
  // A run stream's heartbeat is a frame of its own, carrying the position it was sent at.
  stream.last_write = now;
  return writer.event(heartbeat_frame(stream.run, stream.cursor)) ? Step::kContinue : Step::kAbort;
}

// Follows the run from memory; nothing when the feed does not hold the frame after the cursor.
std::optional<Step> step_from_feed(ServiceContext& ctx, RunStream& stream, EventWriter& writer) {
  const auto read = stream.follower.after(stream.cursor, kReplayBatch);
  if (!read.covered) return std::nullopt;
  for (const auto& frame : read.frames) {
    const StoredEvent event{frame->seq, frame->type, nlohmann::json::parse(frame->data), frame->created_at,
                            frame->created_ms};
    if (auto step = deliver(ctx, stream, writer, event)) return *step;
  }
  if (!read.frames.empty()) return Step::kContinue;
  // Ended without a final frame: its writes failed, and the database says what became of it.
  if (read.ended) return std::nullopt;
  return heartbeat_or_wait(ctx, stream, writer, [&](std::chrono::milliseconds timeout) {
    stream.follower.wait_for_change(read.version, timeout);
  });
}

Step step_from_store(ServiceContext& ctx, RunStream& stream, EventWriter& writer) {
  const auto events = ctx.runs.events_after(stream.run.run_id, stream.cursor, kReplayBatch);
  for (const auto& event : events) {
    if (auto step = deliver(ctx, stream, writer, event)) return *step;
  }
  if (!events.empty()) return Step::kContinue;
  const auto run = ctx.runs.run_by_id(stream.run.run_id);
  if (!run || (is_terminal_state(run->state) && stream.cursor >= run->last_seq)) return Step::kDone;
  // A run in progress that the feed did not hold when this stream began (it was just accepted): look
  // again shortly.
  return heartbeat_or_wait(ctx, stream, writer, [&](std::chrono::milliseconds timeout) {
    ctx.signals.pause(
        std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(kStoredRunPoll)));
  });
}

Step stream_step(ServiceContext& ctx, RunStream& stream, EventWriter& writer) {
  // Ended without a final state, so a client reconnects and learns about its credential from the 401.
  if (ctx.signals.stopping() || !stream.credential.holds(ctx.auth)) return Step::kDone;
  if (auto step = apply_fault(ctx, stream, writer)) return *step;
  if (!stream.follower.in_memory()) stream.follower = ctx.feed.follow(stream.run.run_id);
  if (stream.follower.in_memory()) {
    if (auto step = step_from_feed(ctx, stream, writer)) return *step;
  }
  return step_from_store(ctx, stream, writer);
}

}  // namespace

void register_run_routes(httplib::Server& server, ServiceContext& ctx) {
  server.Get("/runs", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    int64_t limit = 100;
    if (req.has_param("limit")) {
      const auto parsed = parse_count(req.get_param_value("limit"), 1, 500);
      if (!parsed) return send_refusal(res, kRunLimitInvalid);
      limit = *parsed;
    }
    auto runs = nlohmann::json::array();
    for (const auto& run : ctx.runs.list_runs(user->id, static_cast<int>(limit)))
      runs.push_back(run_record(run));
    send_json(res, 200, {{"runs", runs}});
  });

  // Stopping a run answers the run as it stands afterwards, so a second stop, or one that comes after the
  // reply ended by itself, changes nothing and answers the same.
  server.Post(R"(/runs/([^/]+)/cancel)", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const std::string run_id = req.matches[1].str();
    auto run = ctx.runs.find_run(user->id, run_id);
    if (!run) return send_refusal(res, kRunNotFound);
    // A run whose end is queued but not yet committed, or one accepted a moment before the executor took
    // it, is neither held nor ended: look again shortly.
    const auto give_up = std::chrono::steady_clock::now() + kCancelSettle;
    while (!is_terminal_state(run->state) && !ctx.executor.cancel(run_id) &&
           std::chrono::steady_clock::now() < give_up && ctx.signals.pause(kCancelRetry)) {
      run = ctx.runs.find_run(user->id, run_id);
      if (!run) return send_refusal(res, kRunNotFound);
    }
    run = ctx.runs.find_run(user->id, run_id);
    if (!run) return send_refusal(res, kRunNotFound);
    send_json(res, 200, {{"run", run_record(*run)}});
  });

  server.Get(R"(/runs/([^/]+)/events)", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    int64_t after_seq = 0;
    if (req.has_param("after_seq")) {
      const auto parsed = parse_count(req.get_param_value("after_seq"), 0, (int64_t{1} << 53) - 1);
      if (!parsed) return send_refusal(res, kAfterSeqInvalid);
      after_seq = *parsed;
    }
    const auto run = ctx.runs.find_run(user->id, req.matches[1].str());
    if (!run) return send_refusal(res, kRunNotFound);
    auto stream = std::make_shared<RunStream>(ctx.feed, run->identity(),
                                              StreamCredential(bearer_token(req), ctx.config.heartbeat));
    stream->cursor = after_seq;
    stream->fault = ctx.faults.take_stream_fault();
    serve_event_stream(res,
                       [&ctx, stream](EventWriter& writer) { return stream_step(ctx, *stream, writer); });
  });
}

}  // namespace tavrin::service

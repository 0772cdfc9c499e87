// The run list and the run event stream: stored frames after the client's cursor, then the run live, with
// heartbeats while nothing happens.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>

#include "event_stream.h"
#include "http_support.h"
#include "refusals.h"
#include "routes.h"

namespace tavrin::service {
namespace {

// The most events read in one step. A client 300 events behind gets them in steps of 128, 128 and
// 44.
constexpr int kReplayBatch = 128;

// Accepts only a whole decimal number within min and max, both included. "12x" fails because
// parsing stops before the end, "+5" because from_chars takes no plus sign, and a number too big
// for int64_t through ec.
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

// One client's connection to a run's events. The watch is registered in the constructor, before
// stream_step first reads events, so no commit after that read goes unnoticed.
struct RunStream {
  RunStream(RunSignals& signals, const RunIdentity& identity)
      : run(identity), watch(signals, identity.run_id) {}
  RunIdentity run;
  RunSignals::RunWatch watch;
  // The seq of the last event the client has, at first the one it named in after_seq.
  int64_t cursor = 0;
  int64_t sent = 0;  // sequenced frames written on this connection
  // At most one per connection; apply_fault clears it when it fires.
  std::optional<StreamFault> fault;
  std::chrono::steady_clock::time_point last_write = std::chrono::steady_clock::now();
};

// Writes nothing until `until`; gives up early when the service stops or the client went away.
void hold_silent(const ServiceContext& ctx, std::chrono::steady_clock::time_point until,
                 httplib::DataSink& sink) {
  // Waiting in short slices lets a client that left be noticed within about 200 ms. A 500 ms hold
  // sleeps about 200, 200 and 100 ms.
  constexpr auto kSlice = std::chrono::milliseconds(200);
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    // is_writable is a std::function that may be unset, and calling an empty one throws.
    if (sink.is_writable && !sink.is_writable()) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    if (!ctx.signals.pause(std::min(left + std::chrono::milliseconds(1), kSlice))) return;
  }
}

// Applies an armed fault once `sent` frames went out: cut the connection, end the body, send a
// stream_error frame and end, or go silent for a while.
std::optional<Step> apply_fault(const ServiceContext& ctx, RunStream& stream, httplib::DataSink& sink) {
  // Compares with frames already sent, so a fault with after_frames 0 fires before the first
  // event.
  if (!stream.fault || stream.sent < stream.fault->after_frames) return std::nullopt;
  const StreamFault fault = *stream.fault;
  // Cleared before it acts, hence the copy above. A hold lets the stream go on, and sent stays
  // past the threshold, so an armed fault would fire again on the next call.
  stream.fault.reset();
  switch (fault.mode) {
    case StreamFault::Mode::kAbort:
      return Step::kAbort;
    case StreamFault::Mode::kEnd:
      return Step::kDone;
    case StreamFault::Mode::kError: {
      const std::string frame = sse_event(stream_error_frame(
          stream.run, stream.cursor, fault.code, fault.message, fault.retryable, fault.request_id));
      return sink.write(frame.data(), frame.size()) ? Step::kDone : Step::kAbort;
    }
    case StreamFault::Mode::kHold:
      hold_silent(ctx, std::chrono::steady_clock::now() + std::chrono::milliseconds(fault.hold_ms), sink);
      // The silence counts as the last write, so the next heartbeat is a full interval away.
      stream.last_write = std::chrono::steady_clock::now();
      // Nothing returned means the stream carries on from where it was.
      return std::nullopt;
  }
  return std::nullopt;
}

// One pass of the stream: send what is stored after the cursor, or, when there is nothing, end,
// wait for a commit or send a heartbeat. It never loops by itself; kContinue asks to be called
// again, and each call looks for a stop first.
Step stream_step(ServiceContext& ctx, RunStream& stream, httplib::DataSink& sink) {
  if (ctx.signals.stopping()) return Step::kDone;
  if (auto step = apply_fault(ctx, stream, sink)) return *step;
  // Must come before the read: an event committed after the read then changes the version, and the
  // wait below returns at once instead of lasting until the heartbeat.
  const uint64_t seen = stream.watch.version();
  const auto events = ctx.runs.events_after(stream.run.run_id, stream.cursor, kReplayBatch);
  for (const auto& event : events) {
    const std::string frame = sse_event(sequenced_frame(stream.run, event));
    if (!sink.write(frame.data(), frame.size())) return Step::kAbort;
    stream.cursor = event.seq;
    stream.last_write = std::chrono::steady_clock::now();
    ++stream.sent;
    // The frame with a terminal state is the last one a client gets. This return comes before the
    // fault check, so a fault set for exactly that frame count doesn't fire.
    if (event.type == "run.state_changed" && is_terminal_state(event.data.value("state", "")))
      return Step::kDone;
    // Checked after each frame and not once per batch, so a fault set for 3 frames strikes after
    // the third even when 128 were read.
    if (auto step = apply_fault(ctx, stream, sink)) return *step;
  }
  if (!events.empty()) return Step::kContinue;

  const auto run = ctx.runs.run_by_id(stream.run.run_id);
  // Ends a stream that would otherwise wait for nothing: the run is gone, or it is over and the
  // client has it all. With last_seq 12, a cursor of 12 ends here, while a cursor of 9 goes on, as
  // events were committed since the read above.
  if (!run || (is_terminal_state(run->state) && stream.cursor >= run->last_seq)) return Step::kDone;
  // The heartbeat is due a full interval after this stream last wrote, whatever other runs commit meanwhile.
  const auto now = std::chrono::steady_clock::now();
  const auto due = stream.last_write + ctx.config.heartbeat;
  if (now < due) {
    // Wakes on a commit of this run, on a stop, or just after the heartbeat is due; the next call
    // finds out which.
    stream.watch.wait_for_change(seen, std::chrono::duration_cast<std::chrono::milliseconds>(due - now) +
                                           std::chrono::milliseconds(1));
    return Step::kContinue;
  }
  // Carries the cursor but doesn't move it, and isn't counted in sent, so heartbeats never bring a
  // fault closer.
  const std::string frame = sse_event(heartbeat_frame(stream.run, stream.cursor));
  stream.last_write = now;
  return sink.write(frame.data(), frame.size()) ? Step::kContinue : Step::kAbort;
}

}  // namespace

void register_run_routes(httplib::Server& server, ServiceContext& ctx) {
  server.Get("/runs", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    int64_t limit = 100;
    if (req.has_param("limit")) {
      // A limit out of range is refused, not clamped: 0 and 501 both get 400. The ceiling of 500
      // also keeps the cast to int below lossless.
      const auto parsed = parse_count(req.get_param_value("limit"), 1, 500);
      if (!parsed) return send_error(res, 400, "invalid_request", "limit must be an integer from 1 to 500.");
      limit = *parsed;
    }
    auto runs = nlohmann::json::array();
    for (const auto& run : ctx.runs.list_runs(user->id, static_cast<int>(limit)))
      runs.push_back(run_record(run));
    send_json(res, 200, {{"runs", runs}});
  });

  server.Get(R"(/runs/([^/]+)/events)", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    int64_t after_seq = 0;
    if (req.has_param("after_seq")) {
      // The upper bound, 9007199254740991, is the largest integer up to which a JavaScript number
      // holds every integer exactly.
      const auto parsed = parse_count(req.get_param_value("after_seq"), 0, (int64_t{1} << 53) - 1);
      if (!parsed)
        return send_error(res, 400, "invalid_request", "after_seq must be a non-negative integer.");
      after_seq = *parsed;
    }
    // Looked up under the user's id and before streaming starts, while a 404 can still be sent.
    const auto run = ctx.runs.find_run(user->id, req.matches[1].str());
    if (!run) return send_refusal(res, kRunNotFound);
    auto stream = std::make_shared<RunStream>(ctx.signals, run->identity());
    stream->cursor = after_seq;
    // Taken only once the run is found, so a refused request doesn't use up a fault.
    stream->fault = ctx.faults.take_stream_fault();
    serve_event_stream(res,
                       [&ctx, stream](httplib::DataSink& sink) { return stream_step(ctx, *stream, sink); });
  });
}

}  // namespace tavrin::service

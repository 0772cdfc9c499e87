// Fault injection for tests, registered only with --test-controls.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "billing/usage_report.h"
#include "http/http_support.h"
#include "http/routes.h"

namespace tavrin::service {
namespace {

// A non-negative integer member, or `fallback` when absent; nothing (and a 400 answer) when mistyped.
std::optional<int64_t> count_field(const nlohmann::json& body, const char* key, int64_t fallback,
                                   httplib::Response& res) {
  const auto it = body.find(key);
  // An explicit null counts as absent. The fallback skips the range check below, so a caller may
  // pass a negative one as a marker, as hold_stream does with -1.
  if (it == body.end() || it->is_null()) return fallback;
  // 2.0 is refused because it parses as a float, and an integer above the int64_t range, such as
  // 18446744073709551615, reads back as -1 and is refused too.
  if (!it->is_number_integer() || it->get<int64_t>() < 0) {
    send_refusal(res, count_invalid(key));
    return std::nullopt;
  }
  return it->get<int64_t>();
}

using Control = void (*)(ServiceContext&, const nlohmann::json&, httplib::Response&);

// Queues a fault in ctx.faults instead of touching a stream itself. Everything is checked before
// add_stream_fault, so a refused request arms nothing.
void drop_stream(ServiceContext& ctx, const nlohmann::json& body, httplib::Response& res) {
  const auto after = count_field(body, "afterFrames", 0, res);
  const auto count = count_field(body, "count", 1, res);
  if (!after || !count) return;
  // value() uses its default only when the member is absent. A null or a number here throws, and
  // the server's exception handler turns that into the mistyped-member answer.
  const std::string mode = body.value("mode", "abort");
  if (mode != "abort" && mode != "end") return send_refusal(res, kDropModeInvalid);
  StreamFault fault;
  fault.mode = mode == "abort" ? StreamFault::Mode::kAbort : StreamFault::Mode::kEnd;
  fault.after_frames = *after;
  ctx.faults.add_stream_fault(fault, static_cast<int>(*count));
  send_json(res, 200, {{"ok", true}});
}

void stream_error(ServiceContext& ctx, const nlohmann::json& body, httplib::Response& res) {
  const auto code = text_field(body, "code", true, res);
  // Returns without answering, since text_field was given res to refuse with.
  if (!code.value) return;
  const auto after = count_field(body, "afterFrames", 0, res);
  const auto count = count_field(body, "count", 1, res);
  if (!after || !count) return;
  StreamFault fault;
  fault.mode = StreamFault::Mode::kError;
  fault.after_frames = *after;
  fault.code = *code.value;
  fault.message = body.value("message", "The run event stream failed.");
  fault.retryable = body.value("retryable", false);
  // Copied as whatever JSON type the test sent; an absent id becomes null.
  fault.request_id = body.contains("requestId") ? body["requestId"] : nlohmann::json(nullptr);
  ctx.faults.add_stream_fault(fault, static_cast<int>(*count));
  send_json(res, 200, {{"ok", true}});
}

void hold_stream(ServiceContext& ctx, const nlohmann::json& body, httplib::Response& res) {
  // The -1 fallback makes a missing ms fail the check below, so leaving it out and sending 0 both
  // answer kHoldMsInvalid, while a sent -5 is already refused by count_field.
  const auto ms = count_field(body, "ms", -1, res);
  if (!ms) return;
  if (*ms < 1) return send_refusal(res, kHoldMsInvalid);
  const auto after = count_field(body, "afterFrames", 0, res);
  const auto count = count_field(body, "count", 1, res);
  if (!after || !count) return;
  StreamFault fault;
  fault.mode = StreamFault::Mode::kHold;
  fault.after_frames = *after;
  fault.hold_ms = *ms;
  ctx.faults.add_stream_fault(fault, static_cast<int>(*count));
  send_json(res, 200, {{"ok", true}});
}

// The pre-routing handler takes these failures and answers with them before the real route runs,
// so an injected failure leaves none of that route's effects behind. It passes /__test__/ paths
// through first, which keeps the controls themselves reachable.
void fail_route(ServiceContext& ctx, const nlohmann::json& body, httplib::Response& res) {
  const auto path = text_field(body, "path", true, res);
  if (!path.value) return;
  const auto status = count_field(body, "status", 500, res);
  const auto count = count_field(body, "count", 1, res);
  if (!status || !count) return;
  // Only error statuses can be injected: 400 and 599 pass, 399 and 600 are refused.
  if (*status < 400 || *status > 599) return send_refusal(res, kInjectedStatusInvalid);
  ctx.faults.add_route_failure(body.value("method", ""), *path.value,
                               {static_cast<int>(*status), body.value("code", "injected_failure"),
                                body.value("message", "Injected failure")},
                               static_cast<int>(*count));
  send_json(res, 200, {{"ok", true}});
}

// The pre-routing handler waits out the delay before it looks for a failure, so a request matching
// both is held first and then failed. Unlike fail_route, the path may be left out.
void delay(ServiceContext& ctx, const nlohmann::json& body, httplib::Response& res) {
  const auto ms = count_field(body, "ms", 0, res);
  const auto count = count_field(body, "count", 1, res);
  if (!ms || !count) return;
  ctx.faults.add_delay(body.value("method", ""), body.value("path", ""), *ms, static_cast<int>(*count));
  send_json(res, 200, {{"ok", true}});
}

void expire_tokens(ServiceContext& ctx, const nlohmann::json&, httplib::Response& res) {
  ctx.auth.expire_access_tokens();
  send_json(res, 200, {{"ok", true}});
}

void stop(ServiceContext& ctx, const nlohmann::json& body, httplib::Response& res) {
  // Tests for presence, not value: a null afterSeq still takes this branch and arms the stop at 0
  // instead of ending the process.
  if (body.contains("afterSeq")) {
    const auto seq = count_field(body, "afterSeq", 0, res);
    if (!seq) return;
    // The run store's callback asks ctx.faults about sequence numbers, so this stop depends on run
    // progress, not on time.
    ctx.faults.stop_after_seq(*seq);
  } else {
    // Leave time for this answer to reach the test, then die as a crash would.
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Skips destructors and the orderly end of run_service, including executor.join_all(), so
      // runs under way stay unfinished until the next start ends them as interrupted.
      _exit(0);
    }).detach();
  }
  send_json(res, 200, {{"ok", true}});
}

// Shared by the controls that act for a user. An empty result means the refusal is already in res,
// so callers just return.
std::optional<User> user_from(ServiceContext& ctx, const nlohmann::json& body, httplib::Response& res) {
  const auto raw = text_field(body, "email", true, res);
  if (!raw.value) return std::nullopt;
  const auto email = normalise_email(*raw.value);
  if (!email) {
    send_refusal(res, kEmailInvalid);
    return std::nullopt;
  }
  return ctx.auth.user_for_email(*email);
}

// Hands back a single named user token; sign_in issues an access and refresh pair instead.
void mint_token(ServiceContext& ctx, const nlohmann::json& body, httplib::Response& res) {
  const auto user = user_from(ctx, body, res);
  if (!user) return;
  const auto created = ctx.auth.create_user_token(*user, body.value("name", "test token"));
  send_json(res, 200,
            {{"ok", true},
             {"id", created.id},
             {"token", created.token},
             {"user", {{"id", user->id}, {"email", user->email}}}});
}

void sign_in(ServiceContext& ctx, const nlohmann::json& body, httplib::Response& res) {
  const auto user = user_from(ctx, body, res);
  if (!user) return;
  const auto pair = ctx.auth.issue_tokens(*user);
  send_json(res, 200,
            {{"ok", true},
             {"accessToken", pair.access_token},
             {"refreshToken", pair.refresh_token},
             {"user", {{"id", user->id}, {"email", user->email}}}});
}

void slow_mining(ServiceContext& ctx, const nlohmann::json& body, httplib::Response& res) {
  // Leaving ms out puts the default window back, which reset does not do.
  const auto ms = count_field(body, "ms", kDefaultDigestWindowMs, res);
  if (!ms) return;
  ctx.memory.set_digest_window_ms(*ms);
  send_json(res, 200, {{"ok", true}});
}

// Publishes a notification to the user named by `email`, whole or announced by id on the streams.
void notify(ServiceContext& ctx, const nlohmann::json& body, httplib::Response& res) {
  const auto user = user_from(ctx, body, res);
  if (!user) return;
  NotificationDraft draft;
  // Required members: the loop stops at the first one without a value, before anything is
  // published.
  for (const auto& [key, into] : {std::pair{"kind", &draft.kind}, std::pair{"title", &draft.title}}) {
    const auto field = text_field(body, key, true, res);
    if (!field.value) return;
    *into = *field.value;
  }
  for (const auto& [key, into] :
       {std::pair{"body", &draft.body}, std::pair{"chatThreadId", &draft.chat_thread_id}}) {
    const auto field = text_field(body, key, false, res);
    // Checks failed, not value, because these members are optional: an absent one leaves the
    // draft's field empty.
    if (field.failed) return;
    *into = field.value;
  }
  const std::string delivery = body.value("delivery", "whole");
  if (delivery != "whole" && delivery != "id") return send_refusal(res, kDeliveryInvalid);
  draft.announce_by_id = delivery == "id";
  const auto record = ctx.notifications.publish(user->id, draft);
  // The answer carries the full record even when the streams announce only its id.
  send_json(res, 200, {{"ok", true}, {"id", record["id"]}, {"notification", record}});
}

// The next `count` builds stall (keep running without progress) or fail.
void build_fault(ServiceContext& ctx, const nlohmann::json& body, httplib::Response& res) {
  const auto count = count_field(body, "count", 1, res);
  if (!count) return;
  const std::string mode = body.value("mode", "");
  if (mode != "stall" && mode != "fail") return send_refusal(res, kBuildFaultModeInvalid);
  // The mode was checked above, so anything other than "stall" here is "fail".
  ctx.builds.arm(mode == "stall" ? BuildFault::kStall : BuildFault::kFail, static_cast<int>(*count));
  send_json(res, 200, {{"ok", true}});
}

void build_pace(ServiceContext& ctx, const nlohmann::json& body, httplib::Response& res) {
  // The default is the 100 ms floor run_service applies, not necessarily the starting pace: with
  // config.pace at 10 ms builds start at 400 ms a step, and an empty body brings them to 100.
  // Smaller values are accepted here.
  const auto ms = count_field(body, "ms", 100, res);
  if (!ms) return;
  ctx.builds.set_step(std::chrono::milliseconds(*ms));
  send_json(res, 200, {{"ok", true}});
}

// Meters a made-up model call for a user, so billing and quota tests need not make hundreds of real ones.
void record_usage(ServiceContext& ctx, const nlohmann::json& body, httplib::Response& res) {
  const auto user = user_from(ctx, body, res);
  if (!user) return;
  const auto cost = body.find("costUsd");
  // Cost is required and taken as given, never worked out from the tokens. Zero is allowed. Using
  // find() lets a mistyped cost get this refusal instead of throwing.
  if (cost == body.end() || !cost->is_number() || cost->get<double>() < 0)
    return send_refusal(res, kCostInvalid);
  MeteredCall call;
  call.model = body.value("model", "sonnet");
  const auto model = find_model(call.model);
  // An unrecognised model is still metered, under the provider "unknown".
  call.provider = model ? std::string(model->provider) : "unknown";
  call.subsystem = body.value("subsystem", "chat");
  call.workload = body.value("workload", "interactive");
  // Assigned only when sent, so that otherwise MeteredCall's own initial source stays.
  if (body.contains("source")) call.source = body.value("source", "");
  // The order is input, output, cache read, cache write. The int64_t defaults also set the type
  // value() returns; a plain 1000 would read the count as an int.
  call.tokens = {body.value("inputTokens", int64_t{1000}), body.value("outputTokens", int64_t{100}),
                 body.value("cacheReadTokens", int64_t{0}), body.value("cacheWriteTokens", int64_t{0})};
  call.cost_usd = cost->get<double>();
  call.own_key = body.value("ownKey", false);
  if (body.contains("occurredAt")) {
    const auto at = parse_iso8601(body.value("occurredAt", ""));
    if (!at) return send_refusal(res, kOccurredAtInvalid);
    call.occurred_ms = *at;
  }
  ctx.account.usage.record(user->id, std::move(call));
  send_json(res, 200, {{"ok", true}});
}

// Clears only ctx.faults. The digest window, the build pace and armed build faults are held by
// other objects and stay as the last control left them.
void reset(ServiceContext& ctx, const nlohmann::json&, httplib::Response& res) {
  ctx.faults.reset();
  send_json(res, 200, {{"ok", true}});
}

// Each name becomes the last part of a path, so "drop-stream" answers POST /__test__/drop-stream.
// A new control needs a function of the Control shape and a row here.
constexpr std::pair<const char*, Control> kControls[] = {
    {"drop-stream", drop_stream},
    {"stream-error", stream_error},
    {"hold-stream", hold_stream},
    {"fail", fail_route},
    {"delay", delay},
    {"expire-tokens", expire_tokens},
    {"stop", stop},
    {"mint-token", mint_token},
    {"sign-in", sign_in},
    {"slow-mining", slow_mining},
    {"notify", notify},
    {"build-fault", build_fault},
    {"build-pace", build_pace},
    {"record-usage", record_usage},
    {"reset", reset},
};

}  // namespace

void register_test_routes(httplib::Server& server, ServiceContext& ctx) {
  for (const auto& [name, control] : kControls) {
    server.Post(std::string("/__test__/") + name,
                [&ctx, control](const httplib::Request& req, httplib::Response& res) {
                  // Starts as an object, not null, because value() throws on anything else. A
                  // request without a body thus runs its control with the defaults.
                  nlohmann::json body = nlohmann::json::object();
                  if (!req.body.empty()) {
                    const auto parsed = read_json_object(req, res);
                    if (!parsed) return;
                    body = *parsed;
                  }
                  control(ctx, body, res);
                });
  }
}

}  // namespace tavrin::service

// Every error answer of the service, each with its one status, code and text, so every route that refuses
// the same thing says it the same way; `refusal_body` is the one place the body's shape is chosen.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "chat/submit_outcome.h"

namespace tavrin::service {

// A plain aggregate, filled in the order status, code, message. Code and message are both strings,
// so swapping them compiles and sends each in the other's place. The struct owns its text, so a
// message built from a string_view stays valid after that view's source is gone.
struct Refusal {
  // Sent as the HTTP status; refusal_body does not repeat it in the body.
  int status;
  // A short word for programs to test. Several refusals share one, so the code alone may not tell
  // two of them apart.
  std::string code;
  // The sentence for people; the flat form also copies it into "error".
  std::string message;
};

// How a route words its failures: the nested form of the chat side, or the flat form whose `error` text a
// panel shows as it is.
enum class ErrorForm { kNested, kText };

// Nested: {"error": {"code", "message"}}; text: {"error": message, "code", "message"}.
nlohmann::json refusal_body(const Refusal& refusal, ErrorForm form);
// Fills in the response but does not end the handler. A caller has to return after it, or a later
// answer would replace the refusal.
void send_refusal(httplib::Response& res, const Refusal& refusal, ErrorForm form = ErrorForm::kNested);

// The refusal a turn's outcome answers with; nothing when the turn goes ahead (accepted or replayed).
std::optional<Refusal> refusal_for(SubmitOutcome outcome);

// Requests as a whole: admission, bodies, authentication, routing, failures.
inline const Refusal kTooManyConnections{503, "too_many_connections",
                                         "The service has too many open connections; try again shortly."};
// The figure is fixed text and must change together with kMaxBodyBytes, which refuse_oversize_body
// tests.
inline const Refusal kBodyTooLarge{413, "payload_too_large", "The request body is larger than 1 MiB."};
// The figure matches kPublicBodyBytes in admission.h, 64 * 1024 = 65536 bytes, and has to follow
// it.
inline const Refusal kPublicBodyTooLarge{413, "payload_too_large", "The request body is larger than 64 KB."};
// Matches kMaxUploadBytes, 100 * 1024 * 1024 = 104857600 bytes, so "MB" is counted in binary units
// here.
inline const Refusal kExportTooLarge{413, "payload_too_large", "The export is larger than 100 MB."};
// A chunked body announces no length, so its size cannot be checked before it is read; 411 asks
// the client to state one.
inline const Refusal kLengthRequired{411, "length_required", "The request body must have a Content-Length."};
// Shares its code with kJsonInvalid, so just the message tells a client that depth was the reason.
// read_json_object answers with it past kMaxJsonDepth, 64 levels.
inline const Refusal kJsonTooDeep{400, "invalid_json", "Request body is nested too deeply."};
inline const Refusal kJsonInvalid{400, "invalid_json", "Request body is not valid JSON."};
// For text that parsed but holds another kind of value, such as [1] or 3, hence not
// "invalid_json".
inline const Refusal kBodyNotObject{400, "invalid_request", "Request body must be a JSON object."};
// require_user sends this when the request carries no bearer token, and kTokenInvalid when it
// carries one that was rejected.
inline const Refusal kAuthenticationRequired{401, "unauthorized", "Authentication required."};
inline const Refusal kTokenInvalid{401, "unauthorized", "The access token is invalid or has expired."};
inline const Refusal kMethodNotAllowed{405, "method_not_allowed", "Method not allowed."};
inline const Refusal kServiceFailed{500, "internal_error", "The service failed to handle this request."};
Refusal field_required(std::string_view field);
Refusal field_not_string(std::string_view field);
Refusal no_route(std::string_view method, std::string_view path);
// A failure the HTTP library found before any route ran (a status of its own).
Refusal unreadable_request(int status);
// A member of the wrong type that a handler read with a default.
Refusal mistyped_member(std::string_view detail);

// Conversations, turns and runs.
inline const Refusal kConversationNotFound{404, "not_found", "Conversation not found."};
inline const Refusal kRunNotFound{404, "not_found", "Run not found."};
// This and kRunInProgress are both 409 and both come from refusal_for, so a client has to read the
// code to tell a reused key from a reply still running.
inline const Refusal kIdempotencyConflict{409, "idempotency_conflict",
                                          "This idempotency key was already used for a different request."};
inline const Refusal kRunInProgress{409, "run_in_progress",
                                    "This conversation already has a reply in progress."};
inline const Refusal kMessageEmpty{400, "invalid_request", "message must not be empty."};
inline const Refusal kAnonymousNotBoolean{400, "invalid_request", "anonymous must be a boolean."};
// A key given in both places has to be the same; refusing a mismatch avoids picking one of the
// two.
inline const Refusal kIdempotencyKeysDiffer{
    400, "invalid_request", "The Idempotency-Key header and the body's idempotencyKey differ."};
inline const Refusal kIdempotencyKeyRequired{400, "invalid_request",
                                             "The Idempotency-Key header is required."};
inline const Refusal kIdempotencyKeyTooLong{400, "invalid_request",
                                            "The idempotency key is longer than 200 characters."};
// The range is written into the text, unlike in search_limit_invalid, which takes its upper bound
// as an argument. A changed limit needs a changed message here.
inline const Refusal kRunLimitInvalid{400, "invalid_request", "limit must be an integer from 1 to 500."};
inline const Refusal kAfterSeqInvalid{400, "invalid_request", "after_seq must be a non-negative integer."};
inline const Refusal kPreferencesNotObject{400, "invalid_request", "preferences must be an object."};
// Has the code of kBodyTooLarge but a smaller limit, so a body well under 1 MiB can still be too
// large for this one.
inline const Refusal kPreferencesTooLarge{413, "payload_too_large",
                                          "Preferences are limited to 64 KB in all."};
Refusal unknown_model(std::string_view model);
// The limit counts bytes, so text outside ASCII reaches it with fewer characters: a two-byte UTF-8
// letter counts twice.
Refusal search_text_too_long(size_t limit_bytes);
Refusal search_limit_invalid(size_t max_results);

// Sign-in and tokens.
inline const Refusal kTokenNotFound{404, "not_found", "Token not found."};
inline const Refusal kRedirectUriRequired{400, "invalid_request", "redirect_uri is required."};
// The two forms are examples. is_loopback_redirect_uri also takes the IPv6 loopback host and lets
// the port be left out.
inline const Refusal kRedirectUriNotLoopback{
    400, "invalid_redirect_uri",
    "redirect_uri must be a loopback address: http://localhost:PORT/... or http://127.0.0.1:PORT/..."};
inline const Refusal kStateRequired{400, "invalid_request", "state is required."};
inline const Refusal kSignInCodeInvalid{400, "invalid_grant",
                                        "The sign-in code is invalid, already used or expired."};
// Shares "invalid_grant" with kSignInCodeInvalid but has status 401 where that one has 400, so a
// client needs the status as well as the code.
inline const Refusal kRefreshTokenInvalid{401, "invalid_grant",
                                          "The refresh token is invalid or was already used."};
// Either of the two is enough, so this fits just a request that has neither.
inline const Refusal kSignOutNeedsToken{400, "invalid_request",
                                        "refresh_token or a bearer token is required."};
inline const Refusal kTokenNameInvalid{400, "invalid_request", "Token name must be 1 to 100 characters."};

// Account: devices, model keys, feedback.
inline const Refusal kDeviceNotFound{404, "not_found", "Device not found."};
inline const Refusal kDeviceNameTooLong{400, "invalid_request", "name must be at most 120 characters."};
// One answer covers both fields, so the client is not told which of them failed.
inline const Refusal kDeviceReportInvalid{400, "invalid_request",
                                          "installId must be 1 to 200 characters and name at most 120."};
inline const Refusal kModelKeyInvalid{
    400, "invalid_api_key", "That doesn't look like an API key: paste the whole key, without spaces."};
inline const Refusal kModelKeyNotSaved{404, "not_found", "No key is saved for this provider."};
// A 503, like kPaymentsNotConfigured, because the lack is in the server's setup and not in what
// the client sent.
inline const Refusal kFeedbackUnavailable{503, "feedback_unavailable",
                                          "Feedback is not set up on this server."};
inline const Refusal kFeedbackMessageInvalid{400, "invalid_request",
                                             "message must be 1 to 10000 characters."};
inline const Refusal kFeedbackKindInvalid{400, "invalid_request", "kind must be bug, feature or other."};
Refusal unknown_model_source(std::string_view source);
Refusal model_source_not_configured(std::string_view source);
Refusal unknown_model_provider(std::string_view provider);

// Connectors.
Refusal unknown_connector(std::string_view id);
// The counterpart of connector_oauth_only: this one is for a connector that takes a key, the other
// for one that takes no key.
Refusal connector_not_oauth(std::string_view name);
Refusal connector_oauth_only(std::string_view name);
// `problem` says what is wrong with the key, in the words of the connector's own check.
Refusal connector_key_invalid(std::string_view problem);
Refusal connector_not_connected(std::string_view name);

// Memory: history imports and rules.
inline const Refusal kExportSourceInvalid{
    400, "invalid_request", "source must name the export's origin (lower-case letters, digits, _ or -)."};
inline const Refusal kUploadKeyTooLong{400, "invalid_request", "The Idempotency-Key header is too long."};
inline const Refusal kUploadNotFound{404, "not_found", "No upload with this key is known."};
inline const Refusal kOpenRuleNotFound{404, "not_found", "There is no open rule with this id."};
// `problem` is the export parser's own account of what it could not read.
Refusal export_invalid(std::string_view problem);
Refusal rule_field_not_text(std::string_view field);
Refusal rule_field_blank(std::string_view field);
// The limit is in characters, where search_text_too_long counts bytes; a caller must measure in
// the unit the text names.
Refusal rule_field_too_long(std::string_view field, size_t limit_characters);

// Notifications and builds.
inline const Refusal kNotificationNotFound{404, "not_found", "There is no notification with this id."};
// Has a code of its own where most neighbours use "not_found", so a client that tests for the
// general code does not catch it.
inline const Refusal kBuildNotFound{404, "build_not_found", "There is no build with this id."};
// A 409, since the build exists and its state is what rules the request out.
inline const Refusal kBuildFinished{409, "build_finished", "This build has already finished."};

// Usage and billing.
inline const Refusal kUsageRangeInvalid{400, "invalid_request", "range must be today, 7d, 30d, 12m or all."};
// The bound of 840 minutes is 14 hours in either direction.
inline const Refusal kTimezoneOffsetInvalid{400, "invalid_request",
                                            "timezoneOffsetMinutes must be a whole number from -840 to 840."};
// The minutes keep to the range of kTimezoneOffsetInvalid, so the two texts have to change
// together.
inline const Refusal kOffsetChangesInvalid{
    400, "invalid_request",
    "offsetChanges must be up to 400 ascending ms:minutes pairs, minutes from -840 to 840."};
inline const Refusal kSinceInvalid{400, "invalid_request",
                                   "since must be an ISO 8601 UTC time such as 2026-03-01T00:00:00.000Z."};
// Null is an accepted value and differs from leaving credits out. kSoftCapInvalid is the answer
// for a value that is there but is negative or not whole.
inline const Refusal kSoftCapRequired{400, "invalid_request",
                                      "credits is required (a whole number, or null)."};
inline const Refusal kSoftCapInvalid{400, "invalid_request", "credits must be a whole number of at least 0."};
inline const Refusal kPaymentsNotConfigured{503, "payments_not_configured",
                                            "Payments aren't configured on this server."};
inline const Refusal kPlanInvalid{400, "invalid_plan", "Choose one of the plans on offer."};
inline const Refusal kAlreadySubscribed{409, "already_subscribed", "You are already on this plan."};
inline const Refusal kNoBillingAccount{409, "no_billing_account", "There is no subscription to manage yet."};

// Test controls.
inline const Refusal kDropModeInvalid{400, "invalid_request", "mode must be abort or end."};
// Zero is ruled out here, unlike in the non-negative checks of this group.
inline const Refusal kHoldMsInvalid{400, "invalid_request", "ms must be a positive integer."};
// Keeps an injected failure among the error statuses; the default of RouteFailure in faults.h,
// 500, is within the range.
inline const Refusal kInjectedStatusInvalid{400, "invalid_request", "status must be 400..599."};
inline const Refusal kEmailInvalid{400, "invalid_request", "email is not an email address."};
inline const Refusal kDeliveryInvalid{400, "invalid_request", "delivery must be whole or id."};
inline const Refusal kBuildFaultModeInvalid{400, "invalid_request", "mode must be stall or fail."};
inline const Refusal kCostInvalid{400, "invalid_request", "costUsd must be a non-negative number."};
inline const Refusal kOccurredAtInvalid{400, "invalid_request", "occurredAt must be an ISO 8601 UTC time."};
// Zero is a valid count: Faults::add_delay, for one, keeps a delay until reset when its count is
// 0.
Refusal count_invalid(std::string_view field);

}  // namespace tavrin::service

/*
 * Builds the refusals whose text depends on the request or on a limit, and turns a refusal into a
 * JSON answer. Refusals with fixed text are constants in the header. Both kinds can go through
 * send_refusal, which leaves the status, serialising and content type to send_json.
 */
#include "http/refusals.h"

#include "http/http_support.h"

namespace tavrin::service {
namespace {

Refusal invalid_request(std::string message) {
  return {400, "invalid_request", std::move(message)};
}

// Before C++26 a string_view cannot be joined to a std::string with +, so the builders below make
// a string of it first.
std::string text(std::string_view value) {
  return std::string(value);
}

}  // namespace

nlohmann::json refusal_body(const Refusal& refusal, ErrorForm form) {
  if (form == ErrorForm::kText) {
    // Here "error" is plain text, where the nested form has an object, so a client must know which
    // form its route uses. The message is repeated under its own name.
    return {{"error", refusal.message}, {"code", refusal.code}, {"message", refusal.message}};
  }
  // nlohmann::json reads a braced list of pairs that each start with a string as an object, so the
  // inner pairs become the object under "error".
  return {{"error", {{"code", refusal.code}, {"message", refusal.message}}}};
}

void send_refusal(httplib::Response& res, const Refusal& refusal, ErrorForm form) {
  send_json(res, refusal.status, refusal_body(refusal, form));
}

std::optional<Refusal> refusal_for(SubmitOutcome outcome) {
  // With no default case, a compiler's switch warnings can point out a new outcome that has no
  // answer here. The return after the switch covers values outside the enumeration.
  switch (outcome) {
    case SubmitOutcome::kIdempotencyConflict:
      return kIdempotencyConflict;
    case SubmitOutcome::kRunInProgress:
      return kRunInProgress;
    case SubmitOutcome::kThreadNotFound:
      return kConversationNotFound;
    case SubmitOutcome::kAccepted:
    case SubmitOutcome::kReplayed:
      return std::nullopt;
  }
  return std::nullopt;
}

Refusal field_required(std::string_view field) {
  return invalid_request(text(field) + " is required.");
}
Refusal field_not_string(std::string_view field) {
  return invalid_request(text(field) + " must be a string.");
}
Refusal no_route(std::string_view method, std::string_view path) {
  return {404, "not_found", "No route for " + text(method) + " " + text(path) + "."};
}
Refusal unreadable_request(int status) {
  // The status is kept and just sorted: 414 stays 414 with code "bad_request", and 502 stays 502
  // with "internal_error".
  if (status < 500) return {status, "bad_request", "The request could not be read."};
  return {status, "internal_error", "The service failed."};
}
Refusal mistyped_member(std::string_view detail) {
  return invalid_request(text(detail));
}

Refusal unknown_model(std::string_view model) {
  return {400, "unknown_model", "Unknown model: " + text(model)};
}
Refusal search_text_too_long(size_t limit_bytes) {
  // The number follows the caller's limit: 200 gives "q must be at most 200 bytes."
  return invalid_request("q must be at most " + std::to_string(limit_bytes) + " bytes.");
}
Refusal search_limit_invalid(size_t max_results) {
  return invalid_request("limit must be an integer from 1 to " + std::to_string(max_results) + ".");
}

Refusal unknown_model_source(std::string_view source) {
  return {400, "unknown_source", "Unknown model source: " + text(source) + "."};
}
Refusal model_source_not_configured(std::string_view source) {
  // The source is known but has no saved key, hence 409 where an unknown source gets 400.
  return {409, "source_not_configured",
          "Save a key for " + text(source) + " before making it the active source."};
}
Refusal unknown_model_provider(std::string_view provider) {
  return {404, "unknown_provider", "Unknown model provider: " + text(provider) + "."};
}

Refusal unknown_connector(std::string_view id) {
  return {404, "unknown_connector", "There is no connector called " + text(id) + "."};
}
Refusal connector_not_oauth(std::string_view name) {
  return {400, "not_oauth", text(name) + " connects with an API key, not in the browser."};
}
Refusal connector_oauth_only(std::string_view name) {
  return {400, "oauth_only", text(name) + " connects in your browser; there is no key to paste."};
}
Refusal connector_key_invalid(std::string_view problem) {
  // The problem text becomes the whole message, so it has to be a complete sentence for the user.
  return {400, "invalid_api_key", text(problem)};
}
Refusal connector_not_connected(std::string_view name) {
  return {404, "not_connected", text(name) + " is not connected."};
}

Refusal export_invalid(std::string_view problem) {
  return {400, "invalid_export", text(problem)};
}
Refusal rule_field_not_text(std::string_view field) {
  return invalid_request(text(field) + " must be text.");
}
Refusal rule_field_blank(std::string_view field) {
  return invalid_request(text(field) + " must not be blank.");
}
Refusal rule_field_too_long(std::string_view field, size_t limit_characters) {
  return invalid_request(text(field) + " must be at most " + std::to_string(limit_characters) +
                         " characters.");
}

Refusal count_invalid(std::string_view field) {
  return invalid_request(text(field) + " must be a non-negative integer.");
}

}  // namespace tavrin::service

/*
 * Turns a refusal into an error answer, and a submit outcome into the refusal it calls for, or
 * into nothing when the turn may go ahead.
 */
#include "refusals.h"

#include "http_support.h"

namespace tavrin::service {

void send_refusal(httplib::Response& res, const Refusal& refusal) {
  send_error(res, refusal.status, refusal.code, refusal.message);
}

std::optional<Refusal> refusal_for(SubmitOutcome outcome) {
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
  // Reached only by a value that none of the cases names.
  return std::nullopt;
}

}  // namespace tavrin::service

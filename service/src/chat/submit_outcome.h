// How the service answers a turn it was asked to accept.
#pragma once

namespace tavrin::service {

enum class SubmitOutcome { kAccepted, kReplayed, kIdempotencyConflict, kRunInProgress, kThreadNotFound };

}  // namespace tavrin::service

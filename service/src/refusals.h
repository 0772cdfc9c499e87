// The service's refusals, each with its one status, code and text, so every route that refuses the same
// thing says it the same way.
#pragma once

#include <httplib.h>

#include <optional>
#include <string_view>

#include "submit_outcome.h"

namespace tavrin::service {

struct Refusal {
  int status;
  std::string_view code;
  std::string_view message;
};

inline constexpr Refusal kConversationNotFound{404, "not_found", "Conversation not found."};
inline constexpr Refusal kRunNotFound{404, "not_found", "Run not found."};
inline constexpr Refusal kTokenNotFound{404, "not_found", "Token not found."};
inline constexpr Refusal kIdempotencyConflict{
    409, "idempotency_conflict", "This idempotency key was already used for a different request."};
inline constexpr Refusal kRunInProgress{409, "run_in_progress",
                                        "This conversation already has a reply in progress."};

void send_refusal(httplib::Response& res, const Refusal& refusal);

// The refusal a turn's outcome answers with; nothing when the turn goes ahead (accepted or replayed).
std::optional<Refusal> refusal_for(SubmitOutcome outcome);

}  // namespace tavrin::service

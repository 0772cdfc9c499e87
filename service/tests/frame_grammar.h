// An independent checker of the canonical run event frames, written from the protocol's grammar (not from
// the service's code): exact key sets, value rules, and the first failing rule's message.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tavrin::service::testing {

// Nothing when the frame is valid; otherwise the message of the first rule it breaks.
std::optional<std::string> frame_violation(const nlohmann::json& frame);

bool is_rfc3339_date_time(const std::string& text);

}  // namespace tavrin::service::testing

// The ten host commands the interface layer may invoke, as one dispatch table.
// The bridge (window) and `tavrin invoke` (no window) both go through runHostCommand.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::host {

// Success carries one JSON value (text, boolean or null); failure one human-readable text.
struct CommandResult {
  bool ok = false;
  nlohmann::json value;  // meaningful when ok
  std::string error;     // meaningful when !ok

  static CommandResult success(nlohmann::json v) { return {true, std::move(v), {}}; }
  static CommandResult failure(std::string e) { return {false, nullptr, std::move(e)}; }
};

// The argument keys a command requires, in the order the table lists them; nullopt for an unknown
// name. Matching is exact and case-sensitive ("read_session " is unknown).
std::optional<std::span<const std::string_view>> commandArguments(std::string_view name);

// Checks the channel's rules before any command code runs: known name, every required key present
// and a JSON string. Returns the refusal text, or nullopt when the request may run.
std::optional<std::string> refuseRequest(std::string_view name, const nlohmann::json& args);

// Runs one command to completion on the calling thread (commands that wait block it: call from a
// worker thread, never the GTK main loop). Never throws.
CommandResult runHostCommand(std::string_view name, const nlohmann::json& args);

}  // namespace tavrin::host

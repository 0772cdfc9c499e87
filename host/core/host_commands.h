// The host commands the interface layer may invoke, as one dispatch table: the ten of the session,
// capture and watch agent, cancel_oauth_capture, which ends a waiting capture, and
// cancel_watch_daemon_install, which ends a running install.
// The bridge (window) and `tavrin invoke` (no window) both go through runHostCommand.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/http_allowlist.h"
#include "core/login_capture.h"
#include "core/session_store.h"
#include "core/watch_agent.h"
#include "platform/profile_folder.h"
#include "platform/result.h"

namespace tavrin::host {

// Success carries one JSON value (text, boolean or null); failure one human-readable text.
using CommandResult = Result<nlohmann::json>;

inline constexpr std::string_view kServiceAddressNotPermitted = "The service address is not permitted: ";

// What the commands reach outside the process through. The process has one (see
// defaultHostCommandContext); tests build their own over temporary folders.
struct HostCommandContext {
  explicit HostCommandContext(FolderLookup profile, ExecutableLookup executable, CaptureOptions capture = {})
      : profileFolder(std::move(profile)),
        executablePath(std::move(executable)),
        captureOptions(std::move(capture)),
        sessions(profileFolder) {}

  FolderLookup profileFolder;
  ExecutableLookup executablePath;
  CaptureOptions captureOptions;
  SessionStore sessions;      // holds the process-wide session lock
  CaptureCanceller captures;  // ends a waiting oauth_capture_code
  InstallCanceller installs;  // ends a running install_watch_daemon
  // The addresses the agent may be pointed at: the ones the HTTP facility may reach.
  std::vector<AllowedOrigin> serviceOrigins = defaultAllowedOrigins();
};

// The real profile folder, executable and browser.
HostCommandContext& defaultHostCommandContext();

// The argument keys a command requires, in the order the table lists them; nullopt for an unknown
// name. Matching is exact and case-sensitive ("read_session " is unknown).
std::optional<std::span<const std::string_view>> commandArguments(std::string_view name);

// Checks the channel's rules before any command code runs: known name, every required key present
// and a JSON string. Returns the refusal text, or nullopt when the request may run.
std::optional<std::string> refuseRequest(std::string_view name, const nlohmann::json& args);

// Runs one command to completion on the calling thread (commands that wait block it: call from a
// worker thread, never the GTK main loop). Never throws.
// Refuses what refuseRequest refuses, with its text; a command that fails unexpectedly answers a
// failure too.
CommandResult runHostCommand(std::string_view name, const nlohmann::json& args);
CommandResult runHostCommand(std::string_view name, const nlohmann::json& args, HostCommandContext& context);

}  // namespace tavrin::host

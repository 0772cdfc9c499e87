// The agent's command line: "watch" and one option.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace tavrin::agent {

enum class AgentCommand {
  Status,     // print the status line
  Install,    // register for login, remember the service address, start the watcher
  Uninstall,  // stop the watcher and remove the registration
  Run,        // the watcher itself, as started by Install and by the login entry
};

inline constexpr std::string_view kUsage = "usage: tavrin-watch watch --status|--install|--uninstall";
inline constexpr int kUsageExit = 2;

// The command named by the arguments after the program name; none for anything else.
std::optional<AgentCommand> parseCommandLine(std::span<const std::string_view> arguments);

}  // namespace tavrin::agent

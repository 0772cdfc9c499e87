#include "options.h"

namespace tavrin::agent {

std::optional<AgentCommand> parseCommandLine(std::span<const std::string_view> arguments) {
  if (arguments.size() != 2 || arguments[0] != "watch") return std::nullopt;
  const std::string_view option = arguments[1];
  if (option == "--status") return AgentCommand::Status;
  if (option == "--install") return AgentCommand::Install;
  if (option == "--uninstall") return AgentCommand::Uninstall;
  if (option == "--run") return AgentCommand::Run;
  return std::nullopt;
}

}  // namespace tavrin::agent

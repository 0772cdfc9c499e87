// What "--install" leaves behind: the service address, the sessions folder and the watcher's process.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::agent {

struct AgentState {
  std::string memoryUrl;
  std::string sessionsFolder;
  pid_t watcherPid = 0;  // 0 while no watcher has been started
};

std::string stateText(const AgentState& state);
// None for text that is not a state written by stateText.
std::optional<AgentState> parseState(std::string_view text);

// Only http and https addresses: the agent sends its token there.
bool isServiceAddress(std::string_view address);

}  // namespace tavrin::agent

#include "agent_state.h"

#include <nlohmann/json.hpp>

namespace tavrin::agent {

std::string stateText(const AgentState& state) {
  nlohmann::json json{{"memoryUrl", state.memoryUrl},
                      {"sessionsFolder", state.sessionsFolder},
                      {"watcherPid", state.watcherPid}};
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<AgentState> parseState(std::string_view text) {
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  auto memoryUrl = json.find("memoryUrl");
  auto sessions = json.find("sessionsFolder");
  auto pid = json.find("watcherPid");
  if (memoryUrl == json.end() || !memoryUrl->is_string()) return std::nullopt;
  AgentState state{memoryUrl->get<std::string>(), "", 0};
  if (sessions != json.end() && sessions->is_string()) state.sessionsFolder = sessions->get<std::string>();
  if (pid != json.end() && pid->is_number_integer() && pid->get<long long>() > 0 &&
      pid->get<long long>() <= 0x7fffffff) {
    state.watcherPid = static_cast<pid_t>(pid->get<long long>());
  }
  return state;
}

bool isServiceAddress(std::string_view address) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (address.starts_with(scheme) && address.size() > scheme.size()) return true;
  }
  return false;
}

}  // namespace tavrin::agent

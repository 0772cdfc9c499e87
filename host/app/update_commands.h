// The page's way to the update facility ("updater:check", "updater:install", with progress as the
// host event "updater:progress", and "updater:settle", the version the last install brought) and to
// the process facility ("process:restart").
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_bridge.h"
#include "core/update_config.h"
#include "core/update_facility.h"

namespace tavrin::host {

inline constexpr const char* kUpdateProgressEvent = "updater:progress";

// Dispatches a host event to the page; called on the main loop.
using EventEmitter = std::function<void(std::string_view event, const nlohmann::json& payload)>;

void addUpdateCommands(FacilityTable& table, std::shared_ptr<UpdateFacility> facility, EventEmitter emit);

// Starts `executable` again with `arguments`, then runs `quit` to end this process.
void addProcessCommands(FacilityTable& table, std::filesystem::path executable,
                        std::vector<std::string> arguments, std::function<void()> quit);

}  // namespace tavrin::host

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

#include "core/command_router.h"
#include "core/update_config.h"
#include "core/update_facility.h"

namespace tavrin::host {

inline constexpr const char* kUpdateProgressEvent = "updater:progress";

// Progress reaches the page as host events, through the window's port.
void addUpdateCommands(FacilityTable& table, std::shared_ptr<UpdateFacility> facility,
                       std::shared_ptr<WindowPort> window);

// Starts `executable` again with `arguments`, then runs `quit` to end this process.
void addProcessCommands(FacilityTable& table, std::filesystem::path executable,
                        std::vector<std::string> arguments, std::function<void()> quit);

}  // namespace tavrin::host

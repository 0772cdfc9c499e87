// The login registration on Linux: an XDG autostart entry that runs the watcher.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::agent {

// The entry's text for the agent at `program`; none for a path no entry can name (a line break).
std::optional<std::string> autostartEntryText(const std::filesystem::path& program);

}  // namespace tavrin::agent

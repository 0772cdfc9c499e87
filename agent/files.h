// Where the agent keeps its files, and the small file operations it needs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::agent {

namespace fs = std::filesystem;

struct AgentPaths {
  fs::path folder;           // the ".tavrin" folder in the profile folder, shared with the host
  fs::path autostartFolder;  // $XDG_CONFIG_HOME/autostart (default ~/.config/autostart)

  fs::path credential() const { return folder / ".env"; }
  fs::path state() const { return folder / "watch-agent.state"; }
  fs::path sent() const { return folder / "watch-agent.sent"; }
  fs::path installId() const { return folder / "install-id"; }
  // The fingerprint of a token the service refused, so the status can say sync has stopped.
  fs::path rejected() const { return folder / "watch-agent.rejected"; }
  fs::path defaultSessions() const { return folder / "sessions"; }
  fs::path autostartEntry() const { return autostartFolder / "tavrin-watch.desktop"; }
};

// Paths for a profile folder; an empty or relative XDG_CONFIG_HOME is ignored, as the XDG rules say.
AgentPaths agentPaths(const fs::path& profile, std::string_view xdgConfigHome);

std::optional<std::string> readFile(const fs::path& path);

// Writes through a temporary file and a rename, so a reader never sees half a file. False on failure.
bool replaceFile(const fs::path& path, std::string_view text);

}  // namespace tavrin::agent

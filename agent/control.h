// Install, uninstall and status: the agent's registration and its background watcher process.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "files.h"

namespace tavrin::agent {

struct AgentContext {
  AgentPaths paths;
  std::filesystem::path program;           // this program, as the watcher and the login entry run it
  std::optional<std::string> memoryUrl;    // TAVRIN_MEMORY_URL
  std::optional<std::string> sessionsDir;  // TAVRIN_SESSIONS_DIR, the folder to watch
};

// What a command prints and how it exits.
struct Outcome {
  int exitCode = 0;
  std::string out;
  std::string err;
};

inline constexpr const char* kMemoryUrlRequired =
    "TAVRIN_MEMORY_URL must be set to the service's http or https address";

// "running" while the recorded watcher lives, "installed" when registered without one,
// else "not-installed".
std::string agentStatus(const AgentPaths& paths);

Outcome statusCommand(const AgentContext& context);
Outcome installCommand(const AgentContext& context);
Outcome uninstallCommand(const AgentContext& context);

// Whether `pid` is a live (not exited) watcher started from this program.
bool watcherAlive(pid_t pid);

// The install id reported with the device: made once, then kept (also across uninstalls), so the
// service counts this machine as one device.
std::string installId(const AgentPaths& paths);

}  // namespace tavrin::agent

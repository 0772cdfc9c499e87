#include "files.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tavrin::agent {

AgentPaths agentPaths(const fs::path& profile, std::string_view xdgConfigHome) {
  fs::path config = profile / ".config";
  if (!xdgConfigHome.empty() && fs::path(xdgConfigHome).is_absolute()) config = fs::path(xdgConfigHome);
  return {profile / ".tavrin", config / "autostart"};
}

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

bool replaceFile(const fs::path& path, std::string_view text) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  fs::path temporary = path;
  temporary += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
      fs::remove(temporary, error);
      return false;
    }
  }
  std::error_code renamed;
  fs::rename(temporary, path, renamed);
  if (renamed) fs::remove(temporary, error);
  return !renamed;
}

}  // namespace tavrin::agent

/*
 * Finds the home folder from HOME first, then from the account database.
 */
#include "platform/profile_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tavrin::host {

Result<std::filesystem::path> profileFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return success(std::filesystem::path(home));
  }
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no limit to suggest; 16384 bytes serve then.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    // pw_dir points into the buffer, so the path must copy it before returning.
    return success(std::filesystem::path(found->pw_dir));
  }
  return Result<std::filesystem::path>::failure(kNoHomeDirectory);
}

}  // namespace tavrin::host

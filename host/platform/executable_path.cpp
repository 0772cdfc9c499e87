/*
 * Finds the running program on Linux by reading the /proc/self/exe link, which the kernel points
 * at its executable.
 */
#include "platform/executable_path.h"

#include "platform/os_error.h"

namespace tavrin::host {

Result<std::filesystem::path> executablePath() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Result<std::filesystem::path>::failure(osErrorText(error));
  return success(std::move(path));
}

}  // namespace tavrin::host

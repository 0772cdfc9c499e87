/*
 * Reads one link hop through std::filesystem, leaving the target as written.
 */
#include "platform/symbolic_link.h"

#include <system_error>

#include "platform/os_error.h"

namespace tavrin::host {

namespace fs = std::filesystem;

Result<std::optional<fs::path>> readSymbolicLink(const fs::path& path) {
  using R = Result<std::optional<fs::path>>;
  std::error_code error;
  // A path whose status cannot be read is no symlink either, so it also answers nullopt.
  if (!fs::is_symlink(fs::symlink_status(path, error))) return R(std::nullopt);
  fs::path target = fs::read_symlink(path, error);
  if (error) return R::failure(osErrorText(error));
  return R(std::move(target));
}

}  // namespace tavrin::host

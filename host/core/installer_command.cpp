#include "core/installer_command.h"

namespace tavrin::host {

std::string utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

Result<InstallerCommand> installerCommand(std::string_view kind, const std::filesystem::path& installer,
                                          const std::filesystem::path& systemFolder) {
  using R = Result<InstallerCommand>;
  if (kind == "nsis") return InstallerCommand{installer, {"/UPDATE", "/S"}};
  if (kind == "msi")
    return InstallerCommand{systemFolder / "msiexec.exe", {"/i", utf8Path(installer), "/qn"}};
  return R::failure("The update's installer kind is not one this build can run: " + std::string(kind));
}

}  // namespace tavrin::host

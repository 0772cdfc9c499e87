#include "core/installer_command.h"

#include <algorithm>
#include <cctype>

#include "core/url_parts.h"

namespace tavrin::host {

std::string installerKindOf(std::string_view namedKind, std::string_view url) {
  if (!namedKind.empty()) return std::string(namedKind);
  auto parts = parseUrlParts(url);
  if (!parts) return {};
  std::string path = parts->path;
  std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
  if (path.ends_with(".exe")) return "nsis";
  if (path.ends_with(".msi")) return "msi";
  return {};
}

std::wstring installerExtension(std::string_view kind) {
  return kind == "msi" ? L".msi" : L".exe";
}

std::string utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

Result<InstallerCommand> installerCommand(std::string_view kind, const std::filesystem::path& installer,
                                          const std::filesystem::path& systemFolder) {
  using R = Result<InstallerCommand>;
  if (kind == "nsis") return success(InstallerCommand{installer, {"/UPDATE", "/S"}});
  if (kind == "msi")
    return success(InstallerCommand{systemFolder / "msiexec.exe", {"/i", utf8Path(installer), "/qn"}});
  return R::failure("The update's installer kind is not one this build can run: " + std::string(kind));
}

}  // namespace tavrin::host

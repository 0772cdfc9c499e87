// What the Windows update runs once the download is verified: the installer the release document
// names (its entry's kind, "nsis" or "msi"), unattended, with the options that make it start the
// application again when it is done. The host exits right after starting it, so the installer can
// replace the running program.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tavrin::host {

struct InstallerCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;
};

// The path as UTF-8 on every system (the host keeps text in UTF-8).
std::string utf8Path(const std::filesystem::path& path);

// The kind to run: the one the release document's key named, else what the download's name says
// (".exe" an NSIS installer, ".msi" a package); empty when neither tells.
std::string installerKindOf(std::string_view namedKind, std::string_view url);

// The name the download is kept under before it runs: ".exe" or ".msi".
std::wstring installerExtension(std::string_view kind);

// An NSIS installer runs itself with "/UPDATE /S"; an MSI package goes through the system's
// msiexec ("/i PACKAGE /qn"), found in `systemFolder`. Any other kind is refused: guessing how to
// make an unknown installer quiet could leave it asking questions nobody sees.
Result<InstallerCommand> installerCommand(std::string_view kind, const std::filesystem::path& installer,
                                          const std::filesystem::path& systemFolder);

}  // namespace tavrin::host

// Starting the verified Windows installer (the command of core/installer_command.h) as its own
// process, without waiting for it: the host then exits so the installer can replace it.
#pragma once

#include "core/installer_command.h"
#include "platform/result.h"

namespace tavrin::host {

#ifdef _WIN32
// CreateProcessW with the command line quoted by the C runtime's splitting rules, no console window
// and no handles inherited. The installer outlives this process.
Status startInstaller(const InstallerCommand& command);

// The system folder msiexec.exe lives in.
std::filesystem::path systemFolder();
#endif

}  // namespace tavrin::host

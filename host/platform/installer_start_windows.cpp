/*
 * Starts the installer as a process of its own and returns at once, and looks up the Windows
 * system folder, falling back to the usual path.
 */
#include <windows.h>

#include "platform/command_line.h"
#include "platform/installer_start.h"
#include "platform/windows/error_text.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"

namespace tavrin::host {

Status startInstaller(const InstallerCommand& command) {
  std::wstring line = widen(windowsCommandLine(utf8Path(command.program), command.arguments));
  const std::wstring application = command.program.wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  // The program is named on its own as well, so the command line's first word cannot choose another.
  if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &started))
    return Status::failure("The update installer could not be started: " + lastWindowsErrorText());
  // Closing these handles does not end the installer; it only drops this process's hold on it.
  UniqueHandle process(started.hProcess);
  UniqueHandle thread(started.hThread);
  return succeeded();
}

std::filesystem::path systemFolder() {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  // Zero means failure, and a value of MAX_PATH or more is the size needed when the buffer is too
  // small, so neither leaves a usable path.
  if (length == 0 || length >= MAX_PATH) return std::filesystem::path(L"C:\\Windows\\System32");
  return std::filesystem::path(std::wstring(folder, length));
}

}  // namespace tavrin::host

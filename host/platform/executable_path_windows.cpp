#include <windows.h>

#include <string>

#include "platform/executable_path.h"
#include "platform/windows/error_text.h"

namespace tavrin::host {

Result<std::filesystem::path> executablePath() {
  // The path can be longer than MAX_PATH; grow until it fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return Result<std::filesystem::path>::failure(lastWindowsErrorText());
    if (length < buffer.size()) {
      buffer.resize(length);
      return success(std::filesystem::path(buffer));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tavrin::host

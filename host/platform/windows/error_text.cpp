/*
 * Turns Windows error codes into text. lastWindowsErrorText reads the thread's last error, so it
 * must run before another call overwrites it.
 */
#include "platform/windows/error_text.h"

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace tavrin::host {

std::string windowsErrorText(unsigned long code) {
  wchar_t* message = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(message, length) : L"Unknown error";
  if (message != nullptr) ::LocalFree(message);
  // System messages end in a full stop and line break: "Access is denied.\r\n" for code 5 becomes
  // "Access is denied (os error 5)".
  while (!text.empty() &&
         (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  return narrow(text) + " (os error " + std::to_string(code) + ")";
}

std::string lastWindowsErrorText() {
  return windowsErrorText(::GetLastError());
}

}  // namespace tavrin::host

#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "platform/default_handler.h"
#include "platform/windows/wide_text.h"

namespace tavrin::host {

Status openWithDefaultHandler(std::string_view address) {
  if (!isOpenableAddress(address)) {
    return Status::failure("Refusing to open an address that is not http, https or mailto");
  }
  // The address goes whole as the file to open, never through a command interpreter, and the
  // call returns once the handler has it.
  const std::wstring wide = widen(address);
  const auto started = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW answers a value above 32 on success, an error code otherwise.
  if (started <= 32) {
    return Status::failure("Could not open the address with the default handler (error " +
                           std::to_string(started) + ")");
  }
  return succeeded();
}

}  // namespace tavrin::host

#include <windows.h>
// objbase.h and shellapi.h need windows.h first.
#include <objbase.h>
#include <shellapi.h>

#include "platform/default_handler.h"
#include "platform/windows/error_text.h"
#include "platform/windows/wide_text.h"

namespace tavrin::host {
namespace {

// The shell may hand the address to a handler through COM, which must be set up on the calling thread
// (a command thread, not the window's); a thread that already chose another model keeps it.
class ComOnThisThread {
 public:
  ComOnThisThread()
      : initialised_(
            SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComOnThisThread() {
    if (initialised_) ::CoUninitialize();
  }
  ComOnThisThread(const ComOnThisThread&) = delete;
  ComOnThisThread& operator=(const ComOnThisThread&) = delete;

 private:
  bool initialised_;
};

}  // namespace

Status openWithDefaultHandler(std::string_view address) {
  if (!isOpenableAddress(address)) {
    return Status::failure("Refusing to open an address that is not http, https or mailto");
  }
  ComOnThisThread com;
  // The address goes whole as the file to open, never through a command interpreter. NOASYNC makes
  // the call return only once the handler has it, since this thread may end right after.
  const std::wstring wide = widen(address);
  SHELLEXECUTEINFOW request{};
  request.cbSize = sizeof request;
  request.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  request.lpVerb = L"open";
  request.lpFile = wide.c_str();
  request.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&request)) {
    return Status::failure("Could not open the address with the default handler: " + lastWindowsErrorText());
  }
  return succeeded();
}

}  // namespace tavrin::host

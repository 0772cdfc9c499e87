#include <windows.h>

#include "platform/wake_signal.h"

namespace tavrin::host {

// A manual-reset event stays signalled once set, as a raised signal must.
WakeSignal::WakeSignal()
    : waitable_(reinterpret_cast<std::intptr_t>(::CreateEventW(nullptr, TRUE, FALSE, nullptr))) {}

WakeSignal::~WakeSignal() {
  if (valid()) ::CloseHandle(reinterpret_cast<HANDLE>(waitable_));
}

bool WakeSignal::valid() const {
  return waitable_ != 0;
}

void WakeSignal::raise() {
  if (valid()) ::SetEvent(reinterpret_cast<HANDLE>(waitable_));
}

}  // namespace tavrin::host

/*
 * Implements the signal as an eventfd: each raise adds one to its counter, and nothing here reads
 * it back, so it stays readable.
 */
#include "platform/wake_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace tavrin::host {

WakeSignal::WakeSignal() : waitable_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeSignal::~WakeSignal() {
  if (valid()) ::close(static_cast<int>(waitable_));
}

bool WakeSignal::valid() const {
  return waitable_ >= 0;
}

void WakeSignal::raise() {
  const std::uint64_t one = 1;
  if (valid()) (void)!::write(static_cast<int>(waitable_), &one, sizeof one);
}

}  // namespace tavrin::host

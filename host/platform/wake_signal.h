// A signal one thread raises to wake another out of a poll; once raised it stays raised.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/unique_fd.h"

namespace tavrin::host {

class WakeSignal {
 public:
  WakeSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  // False when the system had no descriptor to spare; such a signal never wakes anyone.
  bool valid() const { return fd_.valid(); }
  // The descriptor to poll for reading; -1 when not valid.
  int fd() const { return fd_.get(); }
  void raise() {
    const std::uint64_t one = 1;
    if (fd_.valid()) (void)!::write(fd_.get(), &one, sizeof one);
  }

 private:
  UniqueFd fd_;
};

}  // namespace tavrin::host

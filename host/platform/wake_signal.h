// A signal one thread raises to wake another out of a wait; once raised it stays raised.
#pragma once

#include <cstdint>

namespace tavrin::host {

class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // False when the system had nothing to spare; such a signal never wakes anyone.
  bool valid() const;
  void raise();
  // What a waiter watches: an eventfd readable once raised (Linux), or a manual-reset event
  // handle (Windows).
  std::intptr_t waitable() const { return waitable_; }

 private:
  std::intptr_t waitable_;
};

}  // namespace tavrin::host

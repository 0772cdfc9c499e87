// Whether a process the test started (or saw started) still runs. Linux only: it reads /proc.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <string>

namespace tavrin::host::testing {

// Alive and not a zombie waiting to be reaped by whoever inherited it.
inline bool processRuns(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

}  // namespace tavrin::host::testing

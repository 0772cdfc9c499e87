// The text of a Windows failure in the form the host uses everywhere: "message (os error N)".
#pragma once

#include <string>

namespace tavrin::host {

// `code` is a GetLastError() or WSAGetLastError() value.
std::string windowsErrorText(unsigned long code);
std::string lastWindowsErrorText();

}  // namespace tavrin::host

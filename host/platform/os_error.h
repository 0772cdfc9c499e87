// The text of an operating-system failure: its message followed by its code.
#pragma once

#include <string>
#include <system_error>

namespace tavrin::host {

// "No such file or directory (os error 2)"
std::string osErrorText(int errorNumber);
std::string osErrorText(const std::error_code& error);

}  // namespace tavrin::host

// Windows speaks UTF-16; the host keeps text in UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::host {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace tavrin::host

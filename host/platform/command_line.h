// The command line a Windows program receives: one string that its runtime splits back into
// arguments, so each argument must be quoted by the rules that splitting follows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::host {

// The argument as the Microsoft C runtime's splitter gives it back: left alone when it has no blank
// and no quote, otherwise in quotes with every quote escaped and the backslashes before a quote (or
// before the closing quote) doubled.
std::string quoteWindowsArgument(std::string_view argument);

// The program's path, then each argument, quoted and separated by single spaces.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace tavrin::host

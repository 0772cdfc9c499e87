#include "platform/command_line.h"

namespace tavrin::host {

std::string quoteWindowsArgument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them; then each must be escaped too.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, '\\');  // so the closing quote stays a quote
  quoted.push_back('"');
  return quoted;
}

std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& arguments) {
  std::string line = quoteWindowsArgument(program);
  for (const std::string& argument : arguments) line += " " + quoteWindowsArgument(argument);
  return line;
}

}  // namespace tavrin::host

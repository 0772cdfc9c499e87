#include "autostart.h"

namespace tavrin::agent {

namespace {

// The program as one quoted Exec argument: inside the quotes ", `, $ and \ take a backslash, the
// entry's own string rules then double every backslash, and % is doubled as field codes require.
std::optional<std::string> quotedExecArgument(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '\n' || c == '\r') return std::nullopt;
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

std::optional<std::string> autostartEntryText(const std::filesystem::path& program) {
  auto exec = quotedExecArgument(program.string());
  if (!exec) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tavrin watch agent\n"
         "Comment=Sends your local coding sessions to Tavrin\n"
         "Exec=" +
         *exec +
         " watch --run\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace tavrin::agent

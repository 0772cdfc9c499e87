/*
 * Checks the page's save request and writes its content to a path the caller supplies. The two
 * steps are separate: parsing yields only a cleaned name and the text, and that name plays no part
 * in where the file is written.
 */
#include "core/export_file.h"

#include <fstream>

namespace tavrin::host {
namespace {

std::string plainFileName(const std::string& suggested) {
  std::string name;
  for (const char c : suggested) {
    // Plain char may be signed; without the cast, UTF-8 bytes from 0x80 up would be negative and
    // count as control characters.
    const auto byte = static_cast<unsigned char>(c);
    const bool refused = byte < 0x20 || byte == 0x7f || c == '/' || c == '\\' || c == ':';
    name.push_back(refused ? ' ' : c);
  }
  // Leading dots go too: "../a.md" becomes ".. a.md" above and "a.md" here.
  const auto first = name.find_first_not_of(" .");
  if (first == std::string::npos) return "Conversation.md";
  const auto last = name.find_last_not_of(' ');
  return name.substr(first, last - first + 1);
}

}  // namespace

std::optional<SaveRequest> parseSaveRequest(const nlohmann::json& args) {
  if (!args.is_object()) return std::nullopt;
  const auto name = args.find("suggestedName");
  const auto content = args.find("content");
  if (name == args.end() || content == args.end() || !name->is_string() || !content->is_string())
    return std::nullopt;
  return SaveRequest{plainFileName(name->get<std::string>()), content->get<std::string>()};
}

Status saveChosenFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return Status::failure("Couldn’t create the file there.");
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, so a full disk may show only now; the check must follow it.
  file.close();
  if (!file) return Status::failure("Couldn’t write the whole file.");
  return succeeded();
}

}  // namespace tavrin::host

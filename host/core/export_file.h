// Saving a file the page hands over (a conversation exported as Markdown) where the user chose.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrin::host {

struct SaveRequest {
  std::string suggestedName;  // a plain file name, never a path
  std::string content;
};

// {suggestedName, content}, both text; nullopt otherwise. The suggested name is only ever a name
// offered in the dialog: separators and control characters become blanks, and an empty or dot-only
// name becomes "Conversation.md".
std::optional<SaveRequest> parseSaveRequest(const nlohmann::json& args);

// Writes the content to the chosen file: created or emptied, then written whole.
Status saveChosenFile(const std::filesystem::path& path, std::string_view content);

}  // namespace tavrin::host

// Local coding-session files and what the agent sends of them: pure functions over their text.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::agent {

// JSON Lines (one event per line) or one JSON document.
bool isSessionFileName(const std::filesystem::path& path);

// The session as the service's import reads it: a list with one conversation in the flat shape
// (uuid, name, created_at, updated_at, chat_messages of sender and text). Its id is the session's own
// id when the file names one, else one made from `relativePath`, so a file that grows stays one
// conversation. None when the file holds no user or assistant text yet.
std::optional<nlohmann::json> exportOfSession(std::string_view relativePath, std::string_view text);

// Identifies a file's content: its size and a 64-bit FNV-1a hash.
std::string fingerprintOf(std::string_view text);

// What has been sent to the service at one address: relative path → fingerprint of the content sent.
// A record kept for another address reads as empty, so an agent moved to another service sends
// everything there.
using SentRecord = std::map<std::string, std::string>;
SentRecord parseSentRecord(std::string_view text, std::string_view memoryUrl);
std::string sentRecordText(const SentRecord& record, std::string_view memoryUrl);

}  // namespace tavrin::agent

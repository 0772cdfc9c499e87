#include "session_files.h"

#include <cstdint>
#include <cstdio>

namespace tavrin::agent {

namespace {

using nlohmann::json;

std::string textOf(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return "";
  std::string text;
  for (const json& part : content) {
    std::string piece;
    if (part.is_string()) {
      piece = part.get<std::string>();
    } else if (part.is_object() && part.value("type", "") == "text" && part.contains("text") &&
               part["text"].is_string()) {
      piece = part["text"].get<std::string>();
    }
    if (piece.empty()) continue;
    if (!text.empty()) text += "\n";
    text += piece;
  }
  return text;
}

std::string stringMember(const json& object, const char* name) {
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// Collects one event of a session: a user or assistant message with text, its session id and time.
struct Conversation {
  std::string id;
  std::string createdAt;
  std::string updatedAt;
  json messages = json::array();

  void add(const json& event) {
    if (!event.is_object()) return;
    if (id.empty()) id = stringMember(event, "sessionId");
    if (id.empty()) id = stringMember(event, "session_id");
    if (std::string at = stringMember(event, "timestamp"); !at.empty()) {
      if (createdAt.empty()) createdAt = at;
      updatedAt = at;
    }
    const json& message =
        event.contains("message") && event["message"].is_object() ? event["message"] : event;
    std::string role = stringMember(message, "role");
    if (role.empty()) role = stringMember(event, "type");
    std::string sender = role == "user" || role == "human" ? "human" : role == "assistant" ? "assistant" : "";
    if (sender.empty()) return;
    std::string text =
        message.contains("content") ? textOf(message["content"]) : stringMember(message, "text");
    if (text.empty()) return;
    messages.push_back({{"sender", sender}, {"text", text}});
  }
};

bool isConversationList(const json& document) {
  if (!document.is_array() || document.empty()) return false;
  for (const json& entry : document) {
    if (!entry.is_object() || !(entry.contains("chat_messages") || entry.contains("mapping"))) return false;
  }
  return true;
}

}  // namespace

bool isSessionFileName(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  return extension == ".jsonl" || extension == ".json";
}

std::optional<json> exportOfSession(std::string_view relativePath, std::string_view text) {
  Conversation conversation;
  const bool lines = relativePath.ends_with(".jsonl");
  if (lines) {
    // A line still being written does not parse yet; it is sent with the next change.
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      conversation.add(json::parse(text.substr(0, end), nullptr, false));
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
  } else {
    json document = json::parse(text, nullptr, false);
    if (isConversationList(document)) return document;  // already an export
    if (document.is_object() && document.contains("messages") && document["messages"].is_array()) {
      conversation.id = stringMember(document, "sessionId");
      if (conversation.id.empty()) conversation.id = stringMember(document, "id");
      for (const json& event : document["messages"]) conversation.add(event);
    } else if (document.is_array()) {
      for (const json& event : document) conversation.add(event);
    }
  }
  if (conversation.messages.empty()) return std::nullopt;
  json entry{
      {"uuid", conversation.id.empty() ? "local-session:" + std::string(relativePath) : conversation.id},
      {"name", nullptr},
      {"chat_messages", conversation.messages}};
  if (!conversation.createdAt.empty()) entry["created_at"] = conversation.createdAt;
  if (!conversation.updatedAt.empty()) entry["updated_at"] = conversation.updatedAt;
  return json::array({entry});
}

std::string fingerprintOf(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::to_string(text.size()) + ":" + hex;
}

SentRecord parseSentRecord(std::string_view text, std::string_view memoryUrl) {
  SentRecord record;
  json document = json::parse(text, nullptr, false);
  if (!document.is_object() || document.value("memoryUrl", "") != memoryUrl) return record;
  auto files = document.find("files");
  if (files == document.end() || !files->is_object()) return record;
  for (const auto& [path, fingerprint] : files->items()) {
    if (fingerprint.is_string()) record[path] = fingerprint.get<std::string>();
  }
  return record;
}

std::string sentRecordText(const SentRecord& record, std::string_view memoryUrl) {
  return json{{"memoryUrl", memoryUrl}, {"files", record}}.dump(-1, ' ', false,
                                                                json::error_handler_t::replace) +
         "\n";
}

}  // namespace tavrin::agent

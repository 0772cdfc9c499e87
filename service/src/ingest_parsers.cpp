/*
 * Reads an exported conversation list in either of two JSON layouts and reduces both to the same
 * ImportedConversation. parse_conversations_export finds the list and picks a parser for each
 * entry: tree entries are followed from one node up through its parents, flat ones are read in
 * array order. Both parsers collect the turns first and settle the title last. A bad document
 * fails the upload, while an entry without a usable id is just counted as skipped.
 * conversation_digest then gives a fingerprint of the resulting title and turns.
 */
#include "ingest_parsers.h"

#include <cmath>
#include <unordered_set>

#include "bounded_json.h"
#include "clock.h"
#include "secrets.h"
#include "thread_store.h"

namespace tavrin::service {
namespace {

using nlohmann::json;

// A missing member and one of another type both read as empty text, so callers need a single check
// for either.
std::string text_member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Exports give times as seconds since the epoch (with fractions) or as ISO text.
std::string time_member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) {
    const double seconds = it->get<double>();
    // Outside years 1970..9999 the value is not a time this export could hold.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 253402300799.0) return {};
    // Multiplying before the cast keeps the milliseconds: 1700000000.25 becomes 1700000000250.
    return iso8601(static_cast<int64_t>(seconds * 1000.0));
  }
  return {};
}

bool has_text(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") != std::string::npos;
}

// A message's text parts; pictures and other non-text parts carry no words to keep.
std::string tree_message_text(const json& message) {
  const auto content = message.find("content");
  if (content == message.end() || !content->is_object()) return {};
  const auto parts = content->find("parts");
  // Once parts is a list it decides the result, even when it holds no strings; the plain text
  // member is read only for content without such a list.
  if (parts != content->end() && parts->is_array()) {
    std::string text;
    for (const auto& part : *parts) {
      if (!part.is_string()) continue;
      if (!text.empty()) text += "\n";
      text += part.get<std::string>();
    }
    return text;
  }
  return text_member(*content, "text");
}

std::string tree_message_role(const json& message) {
  const auto author = message.find("author");
  if (author == message.end() || !author->is_object()) return {};
  return text_member(*author, "role");
}

// The export's own title is kept unchanged unless it is blank; next comes one made from the first
// user turn, then a fixed text. The turns must therefore be filled in before this is called.
void finish_title(ImportedConversation& conversation, const json& title) {
  if (title.is_string() && has_text(title.get<std::string>())) {
    conversation.title = title.get<std::string>();
    return;
  }
  for (const auto& turn : conversation.turns) {
    if (turn.role == "user") {
      conversation.title = conversation_title(turn.text);
      return;
    }
  }
  conversation.title = "Untitled conversation";
}

// Answers a reference into the object, or to one shared null, so lookups can be followed by a type
// check without testing for absence. The object must outlive the reference.
const json& member_or_null(const json& object, const char* key) {
  static const json kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// The node to walk up from when the export names none: the message written last.
std::string latest_node(const json& mapping) {
  std::string best;
  double best_time = -1;
  for (const auto& [id, node] : mapping.items()) {
    if (!node.is_object()) continue;
    const auto& message = member_or_null(node, "message");
    double time = 0;
    if (message.is_object()) {
      const auto& created = member_or_null(message, "create_time");
      if (created.is_number()) time = created.get<double>();
    }
    // Nodes without a numeric time count as 0, so they lose to a dated message. On a tie the later
    // one in iteration order wins: with times 5, none and 5, the third node is chosen.
    if (best.empty() || time >= best_time) {
      best = id;
      best_time = time;
    }
  }
  return best;
}

}  // namespace

// Only an entry that is no object or has no id is refused. One without a usable mapping still
// comes back, with no turns.
std::optional<ImportedConversation> parse_tree_conversation(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  ImportedConversation conversation;
  conversation.id = text_member(entry, "conversation_id");
  if (conversation.id.empty()) conversation.id = text_member(entry, "id");
  if (conversation.id.empty()) return std::nullopt;
  conversation.created_at = time_member(entry, "create_time");
  conversation.updated_at = time_member(entry, "update_time");

  const auto& mapping = member_or_null(entry, "mapping");
  if (mapping.is_object()) {
    std::string node_id = text_member(entry, "current_node");
    // A current_node that the mapping does not hold is treated like a missing one; starting from
    // it would end the walk at once and lose every turn.
    if (node_id.empty() || !mapping.contains(node_id)) node_id = latest_node(mapping);
    // The walk runs from the newest message to the root, so turns are collected backwards and
    // reversed afterwards. Only the branch that ends at the starting node is kept: if a leads to
    // both b and d, and b leads to c, starting at c gives a, b, c and leaves d out.
    std::vector<ImportedTurn> reversed;
    std::unordered_set<std::string> visited;  // a parent loop in a damaged export must not spin forever
    while (!node_id.empty() && visited.insert(node_id).second) {
      const auto it = mapping.find(node_id);
      if (it == mapping.end() || !it->is_object()) break;
      const auto& message = member_or_null(*it, "message");
      if (message.is_object()) {
        const std::string role = tree_message_role(message);
        const std::string text = tree_message_text(message);
        // Nodes with other roles, or without words, add no turn, but the walk still goes on
        // through their parent.
        if ((role == "user" || role == "assistant") && has_text(text)) reversed.push_back({role, text});
      }
      node_id = text_member(*it, "parent");
    }
    conversation.turns.assign(reversed.rbegin(), reversed.rend());
  }
  finish_title(conversation, member_or_null(entry, "title"));
  return conversation;
}

std::optional<ImportedConversation> parse_flat_conversation(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  ImportedConversation conversation;
  conversation.id = text_member(entry, "uuid");
  if (conversation.id.empty()) conversation.id = text_member(entry, "id");
  if (conversation.id.empty()) return std::nullopt;
  conversation.created_at = time_member(entry, "created_at");
  conversation.updated_at = time_member(entry, "updated_at");
  const auto& messages = member_or_null(entry, "chat_messages");
  if (messages.is_array()) {
    for (const auto& message : messages) {
      if (!message.is_object()) continue;
      const std::string sender = text_member(message, "sender");
      // The flat layout's "human" becomes "user", the role finish_title looks for; messages from
      // other senders are dropped.
      const std::string role = sender == "human" ? "user" : sender == "assistant" ? "assistant" : "";
      if (role.empty()) continue;
      std::string text = text_member(message, "text");
      // The content parts are a fallback for a blank text member. The two are not joined, so words
      // present in both are not stored twice.
      if (!has_text(text)) {
        text.clear();
        const auto& content = member_or_null(message, "content");
        if (content.is_array()) {
          for (const auto& part : content) {
            if (!part.is_object() || text_member(part, "type") != "text") continue;
            const std::string piece = text_member(part, "text");
            if (piece.empty()) continue;
            if (!text.empty()) text += "\n";
            text += piece;
          }
        }
      }
      if (has_text(text)) conversation.turns.push_back({role, text});
    }
  }
  finish_title(conversation, member_or_null(entry, "name"));
  return conversation;
}

ParseOutcome parse_conversations_export(const std::string& text) {
  auto read = parse_bounded_json(text);
  if (read.failure == JsonReadFailure::kTooDeep) {
    return {std::nullopt, ParseFailure{"The upload is nested too deeply to be an export."}};
  }
  if (read.failure != JsonReadFailure::kNone) {
    return {std::nullopt, ParseFailure{"The upload is not valid JSON."}};
  }
  json document = std::move(read.value);
  // The list may be the document itself or sit under "conversations". The json assignment takes
  // its argument by value, so the inner list is copied out before the outer object is replaced.
  if (document.is_object() && document.contains("conversations")) document = document["conversations"];
  if (!document.is_array()) {
    return {std::nullopt, ParseFailure{"The upload must be the export's list of conversations."}};
  }
  ParsedExport parsed;
  for (const auto& entry : document) {
    std::optional<ImportedConversation> conversation;
    // The presence of chat_messages alone selects the flat layout, whatever its type; any other
    // object is tried as a tree.
    if (entry.is_object() && entry.contains("chat_messages")) {
      conversation = parse_flat_conversation(entry);
    } else if (entry.is_object()) {
      conversation = parse_tree_conversation(entry);
    }
    if (conversation) {
      parsed.conversations.push_back(std::move(*conversation));
    } else {
      ++parsed.skipped;
    }
  }
  return {std::move(parsed), std::nullopt};
}

// Covers the title and the turns but not the id or the times, so the same content under another id
// has the same digest. Nested arrays keep role and text apart, where plain joining could make
// different turns look equal.
std::string conversation_digest(const ImportedConversation& conversation) {
  json turns = json::array();
  for (const auto& turn : conversation.turns) turns.push_back({turn.role, turn.text});
  const json canonical = {conversation.title, turns};
  // The default error handler throws on invalid UTF-8; replace lets such text be hashed too. Other
  // dump settings could change the digest of unchanged content.
  return sha256_hex(canonical.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace tavrin::service

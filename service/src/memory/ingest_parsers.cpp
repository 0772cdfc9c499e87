/*
 * Turns the text of an export into conversation records in stages: bad UTF-8 is repaired, the JSON
 * is read within bounds, the list is found, and each entry goes to the tree or the flat parser.
 * The tree parser walks from a leaf up to the root and reverses what it gathered; the flat one
 * reads messages in order. Both take missing or mistyped members as empty, and refuse an entry
 * that has no id. Titles and creation times that are missing are derived from the turns and
 * messages. The functions keep no state between calls.
 */
#include "memory/ingest_parsers.h"

#include <cmath>
#include <string_view>
#include <unordered_set>

#include "chat/thread_store.h"
#include "http/bounded_json.h"
#include "storage/clock.h"
#include "storage/secrets.h"

namespace tavrin::service {
namespace {

using nlohmann::json;

// A missing member and one of another type both read as empty text, so callers test for empty and
// need no type checks of their own.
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
    // The range check above has to come first: converting NaN, infinity or a value too large for
    // int64_t is undefined. A time of 1700000000.5 seconds is passed on as 1700000000500
    // milliseconds.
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
  // A parts array settles the answer even when it holds no strings and the text comes out empty;
  // the "text" member is read when there is no such array.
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

// Needs the turns to be filled in already, since a missing or blank title is made from the first
// user turn.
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

const json& member_or_null(const json& object, const char* key) {
  // Static, so the reference returned for a missing member stays valid after the call.
  static const json kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// Answers -1 when the node has no numeric time, which sorts undated messages below those dated
// since 1970.
double message_time(const json& node) {
  if (!node.is_object()) return -1;
  const auto& message = member_or_null(node, "message");
  if (!message.is_object()) return -1;
  const auto& created = member_or_null(message, "create_time");
  return created.is_number() ? created.get<double>() : -1;
}

// How many nodes lie above this one (a loop in a damaged export ends the count).
size_t depth_of(const json& mapping, std::string node_id) {
  std::unordered_set<std::string> visited;
  while (!node_id.empty() && visited.insert(node_id).second) {
    const auto it = mapping.find(node_id);
    if (it == mapping.end() || !it->is_object()) break;
    node_id = text_member(*it, "parent");
  }
  // The starting node is counted too, which does no harm as newest_leaf just compares depths with
  // one another.
  return visited.size();
}

// The node to walk up from when the export names none it holds: the newest leaf, the end of the branch
// the user saw last. Without times, the deepest leaf; a damaged tree without leaves, the newest message.
std::string newest_leaf(const json& mapping) {
  // A node that is named as somebody's parent is not a leaf. Roots add an empty id to the set.
  std::unordered_set<std::string> parents;
  for (const auto& [id, node] : mapping.items()) {
    if (node.is_object()) parents.insert(text_member(node, "parent"));
  }
  std::string best;
  // Below the -1 of an undated message, so the first leaf is taken even when it has no time. If
  // all leaves are undated they tie at -1, and the depth decides.
  double best_time = -2;
  size_t best_depth = 0;
  bool leaves = false;
  for (const auto& [id, node] : mapping.items()) {
    if (!node.is_object() || parents.contains(id)) continue;
    leaves = true;
    const double time = message_time(node);
    // Checked before depth_of, which walks the whole chain, so that older leaves do not cost a
    // walk.
    if (time < best_time) continue;
    const size_t depth = depth_of(mapping, id);
    if (time > best_time || depth > best_depth) {
      best = id;
      best_time = time;
      best_depth = depth;
    }
  }
  if (leaves) return best;
  // Reached when every node object is somebody's parent, as in a loop. best_time is still -2 here,
  // so undated nodes can be chosen too, and among equal times the last one visited wins. An empty
  // mapping gives an empty id.
  for (const auto& [id, node] : mapping.items()) {
    if (message_time(node) >= best_time) {
      best = id;
      best_time = message_time(node);
    }
  }
  return best;
}

// When an export states no creation time, the earliest of its messages' times stands in for it.
std::string earliest_tree_time(const json& mapping) {
  double earliest = -1;
  for (const auto& [id, node] : mapping.items()) {
    const double time = message_time(node);
    // The test for zero or more leaves out the -1 of undated messages, which would otherwise be
    // the minimum.
    if (time >= 0 && (earliest < 0 || time < earliest)) earliest = time;
  }
  // Wrapped in a small object so that time_member applies the same range limit and format as for a
  // stated time.
  return earliest < 0 ? std::string() : time_member(json{{"t", earliest}}, "t");
}

std::string earliest_flat_time(const json& messages) {
  std::string earliest;
  for (const auto& message : messages) {
    if (!message.is_object()) continue;
    const std::string time = time_member(message, "created_at");
    // Compared as text, which follows time order for ISO 8601 values written in the same form and
    // offset.
    if (!time.empty() && (earliest.empty() || time < earliest)) earliest = time;
  }
  return earliest;
}

// The length of the UTF-8 sequence starting at `at`, or 0 when none valid does (overlong forms,
// surrogates and code points past U+10FFFF are not UTF-8).
size_t utf8_sequence(std::string_view text, size_t at) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  // The range allowed for the second byte. Some lead bytes narrow it: after E0 it starts at A0 and
  // after F0 at 90, which rules out overlong forms; after ED it ends at 9F, which rules out
  // surrogates; after F4 it ends at 8F, which keeps code points within U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length is tested first, as the second byte may lie past the end of the text.
  if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(at + k) < 0x80 || byte(at + k) > 0xBF) return 0;
  }
  return length;
}

// Answers the offset of the first bad byte, or npos when the whole text is valid. ASCII is stepped
// over directly, without the call to utf8_sequence.
size_t first_invalid_utf8(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const size_t length = utf8_sequence(text, at);
    if (length == 0) return at;
    at += length;
  }
  return std::string_view::npos;
}

}  // namespace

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
    if (conversation.created_at.empty()) conversation.created_at = earliest_tree_time(mapping);
    std::string node_id = text_member(entry, "current_node");
    // A current_node that the mapping does not hold would end the walk at once and leave the
    // conversation without turns.
    if (node_id.empty() || !mapping.contains(node_id)) node_id = newest_leaf(mapping);
    std::vector<ImportedTurn> reversed;
    std::unordered_set<std::string> visited;  // a parent loop in a damaged export must not spin forever
    while (!node_id.empty() && visited.insert(node_id).second) {
      const auto it = mapping.find(node_id);
      if (it == mapping.end() || !it->is_object()) break;
      const auto& message = member_or_null(*it, "message");
      // A node without a message, or with one of another role, adds no turn, but the walk still
      // goes on to its parent.
      if (message.is_object()) {
        const std::string role = tree_message_role(message);
        const std::string text = tree_message_text(message);
        if ((role == "user" || role == "assistant") && has_text(text)) reversed.push_back({role, text});
      }
      node_id = text_member(*it, "parent");
    }
    conversation.turns.assign(reversed.rbegin(), reversed.rend());
  }
  // Comes after the turns are in place, because finish_title may need them.
  finish_title(conversation, member_or_null(entry, "title"));
  return conversation;
}

std::optional<ImportedConversation> parse_flat_conversation(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  ImportedConversation conversation;
  conversation.shape = ExportShape::kFlat;
  conversation.id = text_member(entry, "uuid");
  if (conversation.id.empty()) conversation.id = text_member(entry, "id");
  if (conversation.id.empty()) return std::nullopt;
  conversation.created_at = time_member(entry, "created_at");
  conversation.updated_at = time_member(entry, "updated_at");
  const auto& messages = member_or_null(entry, "chat_messages");
  if (messages.is_array() && conversation.created_at.empty()) {
    conversation.created_at = earliest_flat_time(messages);
  }
  if (messages.is_array()) {
    for (const auto& message : messages) {
      if (!message.is_object()) continue;
      const std::string sender = text_member(message, "sender");
      // "human" becomes "user", so both shapes yield the same two roles. Messages from other
      // senders are left out.
      const std::string role = sender == "human" ? "user" : sender == "assistant" ? "assistant" : "";
      if (role.empty()) continue;
      std::string text = text_member(message, "text");
      // The content parts are a fallback for a message whose own text is blank; using both could
      // repeat the same words.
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

int repair_utf8(std::string& text) {
  size_t at = first_invalid_utf8(text);
  if (at == std::string_view::npos) return 0;
  std::string repaired;
  repaired.reserve(text.size() + 64);
  repaired.append(text, 0, at);
  int replaced = 0;
  while (at < text.size()) {
    const size_t length = utf8_sequence(text, at);
    if (length == 0) {
      repaired += "\xEF\xBF\xBD";
      ++replaced;
      // Moves on by one byte, so a broken sequence can cost several replacements. The bytes E2 82
      // followed by "A" give two U+FFFD and then "A", and count as 2.
      ++at;
    } else {
      repaired.append(text, at, length);
      at += length;
    }
  }
  text = std::move(repaired);
  return replaced;
}

const char* shape_source(ExportShape shape) {
  return shape == ExportShape::kFlat ? "claude" : "chatgpt";
}

ParseOutcome parse_conversations_export(const std::string& text) {
  std::string repaired_text;
  int repaired = 0;
  // The scan comes before the copy, so a valid export, which may be large, is not duplicated.
  if (first_invalid_utf8(text) != std::string_view::npos) {
    repaired_text = text;
    repaired = repair_utf8(repaired_text);
  }
  auto read = parse_bounded_json(repaired > 0 ? repaired_text : text);
  if (read.failure == JsonReadFailure::kTooDeep) {
    return {std::nullopt, ParseFailure{"The upload is nested too deeply to be an export."}};
  }
  if (read.failure != JsonReadFailure::kNone) {
    return {std::nullopt, ParseFailure{"The upload is not valid JSON."}};
  }
  json document = std::move(read.value);
  // The assignment takes its argument by value, so the inner list is copied before the object that
  // holds it is replaced.
  if (document.is_object() && document.contains("conversations")) document = document["conversations"];
  if (!document.is_array()) {
    return {std::nullopt, ParseFailure{"The upload must be the export's list of conversations."}};
  }
  ParsedExport parsed;
  parsed.repaired = repaired;
  for (const auto& entry : document) {
    std::optional<ImportedConversation> conversation;
    // The presence of chat_messages picks the flat parser; other objects are tried as trees. A
    // tree entry with an id but no mapping still gives a conversation, one without turns.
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

std::string conversation_digest(const ImportedConversation& conversation) {
  json turns = json::array();
  for (const auto& turn : conversation.turns) turns.push_back({turn.role, turn.text});
  // The id and the times are left out, so a later export with just a new update time has the same
  // digest. The JSON form keeps the texts apart: turns "ab", "c" and "a", "bc" do not run together
  // into the same input.
  const json canonical = {conversation.title, turns};
  // With the replace handler, text that is not valid UTF-8 is written with a replacement
  // character; the default handler would throw.
  return sha256_hex(canonical.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace tavrin::service

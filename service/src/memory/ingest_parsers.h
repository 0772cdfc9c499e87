// Reading chat-history exports: the conversations JSON of the two export shapes the import accepts, turned
// into plain conversation records. Pure functions; nothing here touches the store.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tavrin::service {

struct ImportedTurn {
  std::string role;  // "user" or "assistant"
  std::string text;

  bool operator==(const ImportedTurn&) const = default;
};

// Which export shape a conversation came in: the tree of one chat service's export, or the flat message
// list of the other's. The shape tells the source apart whatever the upload claims.
enum class ExportShape { kTree, kFlat };

struct ImportedConversation {
  std::string id;  // the export's own conversation id
  std::string title;
  std::string created_at;  // ISO 8601 text: the export's, else its earliest message's, else empty (unknown)
  std::string updated_at;
  std::vector<ImportedTurn> turns;
  ExportShape shape = ExportShape::kTree;
};

struct ParsedExport {
  std::vector<ImportedConversation> conversations;
  int skipped = 0;   // entries that are not conversations of either shape (no id, not an object)
  int repaired = 0;  // byte sequences that were not UTF-8, each replaced by U+FFFD before reading
};

// Parses the export text. Both shapes are recognised per entry, whatever source the upload names:
// entries with a `mapping` are read as the tree shape (the active branch only), entries with
// `chat_messages` as the flat shape. A top-level object with a `conversations` list is read as that list.
// Fails with a message when the text is not JSON or holds no list of conversations.
struct ParseFailure {
  std::string message;
};
struct ParseOutcome {
  std::optional<ParsedExport> parsed;
  std::optional<ParseFailure> failure;
};
// Invalid UTF-8 is repaired first (on a copy; valid text is read in place).
ParseOutcome parse_conversations_export(const std::string& text);

// Replaces every byte sequence that is not UTF-8 with U+FFFD, so one bad byte costs one character rather
// than the whole upload. Answers how many were replaced; valid text is left untouched.
int repair_utf8(std::string& text);

// The source an export of this shape comes from.
const char* shape_source(ExportShape shape);

// One entry of the tree shape: turns along the chain from `current_node` up through `parent`, oldest first;
// without a usable `current_node`, from the newest leaf (the branch the user saw last).
std::optional<ImportedConversation> parse_tree_conversation(const nlohmann::json& entry);
// One entry of the flat shape.
std::optional<ImportedConversation> parse_flat_conversation(const nlohmann::json& entry);

// A digest of what the conversation holds (title and turns), to tell an unchanged re-import from an update.
std::string conversation_digest(const ImportedConversation& conversation);

}  // namespace tavrin::service

#include "conversation_search.h"

#include <unordered_map>

namespace tavrin::service {
namespace {

// How many matching rows are ranked before they are folded into conversations: enough that the
// conversations shown are the best ones, few enough that a word in every message stays quick.
constexpr size_t kRankedRows = 400;

bool is_word_byte(unsigned char c) {
  // Bytes of multi-byte characters count as word bytes: the index's own tokenizer splits them.
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string search_expression(std::string_view text) {
  std::string expression;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!expression.empty()) expression += ' ';
    expression += '"' + word + "\"*";
    word.clear();
  };
  for (const char c : text) {
    if (is_word_byte(static_cast<unsigned char>(c))) {
      word += c;
    } else {
      flush();
    }
  }
  flush();
  return expression;
}

std::vector<SearchHit> search_conversations(const Connection& sql, const std::string& user_id,
                                            std::string_view text, size_t limit) {
  std::vector<SearchHit> hits;
  const std::string expression = search_expression(text);
  if (expression.empty() || limit == 0) return hits;
  // Ranking reads only ids, so a word found in every message costs no snippet per match; the few rows
  // shown get their snippet and title afterwards. The rank is bm25 with the title weighing four times
  // a message (set when the table was made).
  auto ranked = sql.query(
      "SELECT rowid, thread_id, message_id FROM conversation_search "
      "WHERE conversation_search MATCH ? AND user_id = ? ORDER BY rank, rowid DESC LIMIT ?",
      expression, user_id, static_cast<int64_t>(kRankedRows));
  struct Chosen {
    int64_t rowid;
    std::string thread_id;
    std::string message_id;
  };
  std::vector<Chosen> chosen;
  std::unordered_map<std::string, size_t> found;
  while (ranked.step()) {
    std::string thread_id = ranked.text("thread_id");
    std::string message_id = ranked.text("message_id");
    const int64_t rowid = ranked.integer("rowid");
    if (const auto known = found.find(thread_id); known != found.end()) {
      // Found by its title first: open it at its best message all the same.
      auto& hit = chosen[known->second];
      if (hit.message_id.empty() && !message_id.empty())
        hit = {rowid, std::move(thread_id), std::move(message_id)};
      continue;
    }
    if (chosen.size() == limit) continue;
    found.emplace(thread_id, chosen.size());
    chosen.push_back({rowid, std::move(thread_id), std::move(message_id)});
  }
  const std::string start(kMatchStart);
  const std::string end(kMatchEnd);
  for (auto& row : chosen) {
    // Incognito conversations are never indexed; the check keeps it so whatever wrote the index.
    auto thread =
        sql.query("SELECT title, updated_at FROM threads WHERE id = ? AND user_id = ? AND anonymous = 0",
                  row.thread_id, user_id);
    if (!thread.step()) continue;
    auto snippet = sql.query(
        "SELECT snippet(conversation_search, -1, ?, ?, '…', 12) AS snippet FROM conversation_search "
        "WHERE conversation_search MATCH ? AND rowid = ?",
        start, end, expression, row.rowid);
    hits.push_back({std::move(row.thread_id), thread.text("title"), thread.text("updated_at"),
                    std::move(row.message_id), snippet.step() ? snippet.text("snippet") : std::string()});
  }
  return hits;
}

}  // namespace tavrin::service

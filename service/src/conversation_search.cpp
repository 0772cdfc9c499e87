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
  const std::string start(kMatchStart);
  const std::string end(kMatchEnd);
  auto rows = sql.query(
      "SELECT s.thread_id, s.message_id, t.title, t.updated_at, "
      "snippet(conversation_search, -1, ?, ?, '…', 12) AS snippet "
      "FROM conversation_search AS s JOIN threads AS t ON t.id = s.thread_id "
      "WHERE conversation_search MATCH ? AND s.user_id = ? AND t.user_id = ? AND t.anonymous = 0 "
      "ORDER BY bm25(conversation_search, 4.0, 1.0, 0.0, 0.0, 0.0), s.rowid DESC LIMIT ?",
      start, end, expression, user_id, user_id, static_cast<int64_t>(kRankedRows));
  std::unordered_map<std::string, size_t> found;
  while (rows.step()) {
    const std::string thread_id = rows.text("thread_id");
    const std::string message_id = rows.text("message_id");
    const auto known = found.find(thread_id);
    if (known != found.end()) {
      // Found by its title first: open it at its best message all the same.
      auto& hit = hits[known->second];
      if (hit.message_id.empty() && !message_id.empty()) {
        hit.message_id = message_id;
        hit.snippet = rows.text("snippet");
      }
      continue;
    }
    if (hits.size() == limit) continue;
    found.emplace(thread_id, hits.size());
    hits.push_back(
        {thread_id, rows.text("title"), rows.text("updated_at"), message_id, rows.text("snippet")});
  }
  return hits;
}

}  // namespace tavrin::service

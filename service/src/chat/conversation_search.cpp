#include "chat/conversation_search.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace tavrin::service {
namespace {

bool is_word_byte(unsigned char c) {
  // Bytes of multi-byte characters count as word bytes: the index's own tokenizer splits them.
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::vector<std::string> typed_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    if (is_word_byte(static_cast<unsigned char>(c))) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Every word quoted, so the text is only ever words to look for, never query syntax.
std::string expression_of(const std::vector<std::string>& words, bool word_starts) {
  std::string expression;
  for (const auto& word : words) {
    if (!expression.empty()) expression += ' ';
    expression += '"' + word + '"';
    if (word_starts) expression += '*';
  }
  return expression;
}

struct Match {
  int64_t rowid;
  std::string thread_id;
  std::string message_id;
  double score;  // bm25: lower is better
};

// Title rows have the conversation's rowid negated and messages their own, so on each side the most
// recent rows are the ones furthest from zero. Both ranges and the order are answered by the index
// itself, so only the rows kept are scored and read.
void add_recent_matches(const Connection& sql, const std::string& expression, const std::string& user_id,
                        bool titles, std::vector<Match>& matches) {
  auto rows = sql.query(titles ? "SELECT rowid, thread_id, message_id, rank FROM conversation_search "
                                 "WHERE conversation_search MATCH ? AND rowid < 0 AND user_id = ? "
                                 "ORDER BY rowid ASC LIMIT ?"
                               : "SELECT rowid, thread_id, message_id, rank FROM conversation_search "
                                 "WHERE conversation_search MATCH ? AND rowid > 0 AND user_id = ? "
                                 "ORDER BY rowid DESC LIMIT ?",
                        expression, user_id, titles ? kScoredTitles : kScoredMessages);
  while (rows.step()) {
    matches.push_back(
        {rows.integer("rowid"), rows.text("thread_id"), rows.text("message_id"), rows.real("rank")});
  }
}

// The best-scored matches folded into conversations, one each, skipping those already found.
std::vector<Match> best_conversations(std::vector<Match> matches, size_t limit,
                                      const std::unordered_set<std::string>& skip) {
  std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    return a.score != b.score ? a.score < b.score : a.rowid > b.rowid;
  });
  std::vector<Match> chosen;
  std::unordered_map<std::string, size_t> found;
  for (auto& match : matches) {
    if (skip.contains(match.thread_id)) continue;
    if (const auto known = found.find(match.thread_id); known != found.end()) {
      // Found by its title first: open it at its best message all the same.
      auto& hit = chosen[known->second];
      if (hit.message_id.empty() && !match.message_id.empty()) hit = std::move(match);
      continue;
    }
    if (chosen.size() == limit) continue;
    found.emplace(match.thread_id, chosen.size());
    chosen.push_back(std::move(match));
  }
  return chosen;
}

// Conversations found by their title alone (their matching messages older than those scored) open at
// the first message that matches. One pass over the index within the span of their messages, reading
// only rowids, however many there are.
void point_titles_at_messages(const Connection& sql, const std::string& expression,
                              std::vector<Match>& chosen) {
  std::unordered_map<std::string, Match*> waiting;
  std::vector<std::string> threads;
  for (auto& match : chosen) {
    if (!match.message_id.empty()) continue;
    waiting.emplace(match.thread_id, &match);
    threads.push_back(match.thread_id);
  }
  if (threads.empty()) return;
  struct Message {
    std::string thread_id;
    std::string id;
  };
  std::unordered_map<int64_t, Message> messages;
  int64_t low = 0;
  int64_t high = 0;
  auto listed = sql.query(
      "SELECT rowid, thread_id, id FROM messages WHERE thread_id IN (SELECT value FROM json_each(?))",
      nlohmann::json(threads).dump());
  while (listed.step()) {
    const int64_t rowid = listed.integer("rowid");
    if (messages.empty() || rowid < low) low = rowid;
    if (messages.empty() || rowid > high) high = rowid;
    messages.emplace(rowid, Message{listed.text("thread_id"), listed.text("id")});
  }
  if (messages.empty()) return;
  auto rows = sql.query(
      "SELECT rowid FROM conversation_search WHERE conversation_search MATCH ? AND rowid BETWEEN ? AND ? "
      "ORDER BY rowid",
      expression, low, high);
  while (!waiting.empty() && rows.step()) {
    const int64_t rowid = rows.integer("rowid");
    const auto message = messages.find(rowid);
    if (message == messages.end()) continue;
    const auto title = waiting.find(message->second.thread_id);
    if (title == waiting.end()) continue;
    title->second->rowid = rowid;
    title->second->message_id = message->second.id;
    waiting.erase(title);
  }
}

// The snippets of the chosen rows in one pass per side: each statement over a prefix expands the
// prefix again, so a statement per row would cost as much as the search itself.
std::unordered_map<int64_t, std::string> snippets_of(const Connection& sql, const std::string& expression,
                                                     const std::vector<Match>& chosen) {
  std::unordered_map<int64_t, std::string> snippets;
  const std::string start(kMatchStart);
  const std::string end(kMatchEnd);
  for (const bool titles : {true, false}) {
    std::string rowids;
    int64_t low = 0;
    int64_t high = 0;
    for (const auto& match : chosen) {
      if ((match.rowid < 0) != titles) continue;
      if (rowids.empty() || match.rowid < low) low = match.rowid;
      if (rowids.empty() || match.rowid > high) high = match.rowid;
      rowids += (rowids.empty() ? "[" : ",") + std::to_string(match.rowid);
    }
    if (rowids.empty()) continue;
    rowids += ']';
    // The range bounds the rows the index visits; the unary plus keeps the list a filter on those rows
    // rather than a lookup per row.
    auto rows = sql.query(
        "SELECT rowid, snippet(conversation_search, -1, ?, ?, '…', 12) AS snippet FROM conversation_search "
        "WHERE conversation_search MATCH ? AND rowid BETWEEN ? AND ? "
        "AND +rowid IN (SELECT value FROM json_each(?))",
        start, end, expression, low, high, rowids);
    while (rows.step()) snippets.emplace(rows.integer("rowid"), rows.text("snippet"));
  }
  return snippets;
}

std::vector<SearchHit> conversations_matching(const Connection& sql, const std::string& user_id,
                                              const std::string& expression, size_t limit,
                                              const std::unordered_set<std::string>& skip) {
  std::vector<Match> matches;
  add_recent_matches(sql, expression, user_id, /*titles=*/true, matches);
  add_recent_matches(sql, expression, user_id, /*titles=*/false, matches);
  auto chosen = best_conversations(std::move(matches), limit, skip);
  point_titles_at_messages(sql, expression, chosen);
  auto snippets = snippets_of(sql, expression, chosen);
  std::vector<SearchHit> hits;
  for (const auto& row : chosen) {
    // Incognito conversations are never indexed; the check keeps it so whatever wrote the index.
    auto thread =
        sql.query("SELECT title, updated_at FROM threads WHERE id = ? AND user_id = ? AND anonymous = 0",
                  row.thread_id, user_id);
    if (!thread.step()) continue;
    hits.push_back({row.thread_id, thread.text("title"), thread.text("updated_at"), row.message_id,
                    std::move(snippets[row.rowid])});
  }
  return hits;
}

}  // namespace

std::string search_expression(std::string_view text) {
  return expression_of(typed_words(text), /*word_starts=*/true);
}

std::vector<SearchHit> search_conversations(const Connection& sql, const std::string& user_id,
                                            std::string_view text, size_t limit) {
  const auto words = typed_words(text);
  if (words.empty() || limit == 0) return {};
  // Whole words first: they are what the person most likely meant, and the index answers them without
  // expanding every word that starts alike, which for a common word costs more than the search. Only
  // when they do not fill the list are the words taken as the starts of longer ones.
  auto hits = conversations_matching(sql, user_id, expression_of(words, false), limit, {});
  if (hits.size() < limit) {
    std::unordered_set<std::string> shown;
    for (const auto& hit : hits) shown.insert(hit.thread_id);
    for (auto& hit :
         conversations_matching(sql, user_id, expression_of(words, true), limit - hits.size(), shown))
      hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace tavrin::service

// Finding a user's conversations by a word of their title or of their messages, through the full-text
// index the migrations keep in step with the conversations (incognito ones are never in it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.h"

namespace tavrin::service {

// Marks around the matching words of a snippet. Control characters that never appear in a message the
// service shows, so a client can highlight without parsing anything else.
inline constexpr std::string_view kMatchStart = "\x02";
inline constexpr std::string_view kMatchEnd = "\x03";

// How many of the most recent matching messages, and of the most recent matching titles, are scored.
// A word found in a few hundred messages has every match scored; one found in most messages would cost
// a score per match (seconds over half a million messages), and for such a word the recent
// conversations are the ones worth showing anyway.
inline constexpr int64_t kScoredMessages = 1000;
inline constexpr int64_t kScoredTitles = 500;

struct SearchHit {
  std::string thread_id;
  std::string title;
  std::string updated_at;
  std::string message_id;  // empty when only the title matched
  std::string snippet;     // the title or a few words around the match, the words between the marks
};

// The index expression for what a person typed: every word must match, each as the start of a word,
// and every word is quoted, so the text is only ever words to look for, never query syntax. Empty when
// the text holds no word.
std::string search_expression(std::string_view text);

// The best-ranked conversations of the user that match, one hit each, best first. Conversations that
// hold every word whole come before those found only by the starts of words; within each, a match in
// the title ranks above one in a message, and a conversation found by its title still points at a
// matching message.
std::vector<SearchHit> search_conversations(const Connection& sql, const std::string& user_id,
                                            std::string_view text, size_t limit);

}  // namespace tavrin::service

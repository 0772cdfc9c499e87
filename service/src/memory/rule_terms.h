// The words of a rule or a message reduced to the terms that say what it is about: lower-cased, lightly
// stemmed ("tests", "testing" and "tested" are "test"), a few synonyms made one ("commit" and "push",
// "UK" and "British"), and the words that carry no subject (articles, pronouns, "always", "please") left
// out. Mining groups wordings of one instruction by these terms; enforcement matches them with word
// boundaries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::service {

// The words of text in order, lower-cased: letters and digits, with inner "'", ".", "-", "/", "_" or "+"
// kept ("don't", "index.ts", "ci/cd"), a leading "/" dropped ("/v2" is "v2").
std::vector<std::string> words_of(std::string_view text);

// One word's stem with its synonyms made one.
std::string stem(std::string_view word);

// Whether a lower-cased word carries no subject of its own.
bool is_filler_word(std::string_view word);

// The distinct stems of text's subject words, sorted.
std::vector<std::string> key_terms(std::string_view text);

// Whether a term names one thing precisely enough to decide alone that a message is about it: a tool or
// a name (npm, vitest, postgres), or a token with a digit or inner punctuation (v2, index.ts).
bool is_specific_term(std::string_view term);

// The group of related terms a term belongs to ("pnpm" is in the one of packages and installing), or
// empty. Two terms of one group make a message about a rule's subject without sharing a word.
std::string_view topic_of(std::string_view term);

}  // namespace tavrin::service

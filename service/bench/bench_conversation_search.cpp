// How long a conversation search takes over 10,000 saved conversations of 50 messages each (500,000
// messages of natural-looking text, word frequencies falling off as in real writing), in a database
// file as the service keeps it. Reports the median and slowest of repeated searches for a rare word, a
// middling one, the most common one, two words together, a three-letter start of a word and a word
// found nowhere. The goal is results within 100 ms.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "chat/thread_store.h"
#include "storage/migrations.h"

namespace {

using namespace tavrin::service;
using SteadyClock = std::chrono::steady_clock;

constexpr int kConversations = 10000;
constexpr int kMessagesEach = 50;
constexpr int kWordsPerMessage = 30;
constexpr int kVocabulary = 20000;
constexpr int kRuns = 25;

std::vector<std::string> vocabulary(std::mt19937& random) {
  static const char* const kSyllables[] = {"ka",  "lo", "mi",  "ren", "sa", "to",  "vel", "dor", "is",  "un",
                                           "pra", "ne", "qua", "tri", "os", "bel", "ga",  "zu",  "fen", "ho"};
  std::vector<std::string> words;
  std::uniform_int_distribution<int> syllable(0, 19);
  std::uniform_int_distribution<int> length(2, 4);
  while (static_cast<int>(words.size()) < kVocabulary) {
    std::string word;
    for (int i = length(random); i > 0; --i) word += kSyllables[syllable(random)];
    if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
  }
  return words;
}

double millis(SteadyClock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main() {
  const auto folder = std::filesystem::temp_directory_path() / "tavrin-bench-search";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  Database db = Database::open((folder / "service.db").string());
  migrate(db);

  std::mt19937 random(42);
  const auto words = vocabulary(random);
  // Zipf: the word of rank r turns up about 1/r as often as the most common one.
  std::vector<double> weights;
  for (int r = 1; r <= kVocabulary; ++r) weights.push_back(1.0 / r);
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  auto sentence = [&] {
    std::string text;
    for (int i = 0; i < kWordsPerMessage; ++i)
      text += (i ? " " : "") + words[static_cast<size_t>(pick(random))];
    return text;
  };

  const auto fill_start = SteadyClock::now();
  db.write([](const Connection& sql) {
    sql.run(
        "INSERT INTO users (id, email, created_at) VALUES ('u', 'bench@example.com', "
        "'2026-01-01T00:00:00Z')");
  });
  for (int batch = 0; batch < kConversations; batch += 500) {
    db.write([&](const Connection& sql) {
      for (int c = batch; c < batch + 500; ++c) {
        const std::string first = sentence();
        const std::string thread = create_thread(sql, "u", first, false, 1000 + c);
        for (int m = 0; m < kMessagesEach; m += 2) {
          const std::string id = thread + "-" + std::to_string(m);
          append_user_message(sql, thread, id + "u", m == 0 ? first : sentence(), "2026-01-01T00:00:00Z");
          append_assistant_message(
              sql, thread,
              {{"id", id + "a"},
               {"role", "assistant"},
               {"blocks", {{{"kind", "text"}, {"id", "text-1"}, {"content", sentence()}}}}});
        }
      }
    });
  }
  std::printf("filled %d conversations of %d messages in %.1f s\n", kConversations, kMessagesEach,
              millis(SteadyClock::now() - fill_start) / 1000);

  ThreadStore threads(db);
  const struct {
    const char* what;
    std::string text;
  } queries[] = {
      {"the most common word", words[0]},
      {"a middling word (rank 50)", words[49]},
      {"a rare word (rank 5000)", words[4999]},
      {"two words together", words[9] + " " + words[99]},
      {"the first three letters of a word", words[20].substr(0, 3)},
      {"a word found nowhere", "zzzzqx"},
  };
  for (const auto& query : queries) {
    std::vector<double> times;
    size_t found = 0;
    for (int run = 0; run < kRuns; ++run) {
      const auto start = SteadyClock::now();
      found = threads.search("u", query.text, 20).size();
      times.push_back(millis(SteadyClock::now() - start));
    }
    std::sort(times.begin(), times.end());
    std::printf("%-36s \"%s\": %zu results, median %.1f ms, slowest %.1f ms (goal 100 ms)\n", query.what,
                query.text.c_str(), found, times[times.size() / 2], times.back());
  }
  std::filesystem::remove_all(folder);
  return 0;
}

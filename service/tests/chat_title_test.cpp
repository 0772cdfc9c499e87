// The title of a conversation started in the chat: the same rule the application applies to the
// header, so the cases below match the application's own.
#include "chat/chat_title.h"

#include <gtest/gtest.h>

namespace tavrin::service {
namespace {

TEST(ChatTitle, KeepsTheContentWordsOfTheFirstLine) {
  struct Case {
    const char* message;
    const char* title;
  };
  const Case cases[] = {
      {"Can you help me fix the build?", "Fix build"},
      {"kubernetes", "Kubernetes"},
      {"   \n  ", "New chat"},
      {"### >", "New chat"},
      {"  - **Why   does  the   CI pipeline fail?**\nsecond line", "Why does CI pipeline fail"},
      {"alpha beta gamma delta epsilon zeta eta theta", "Alpha beta gamma delta epsilon zeta"},
      {"what's I'm I.M. renders migrate database", "Migrate database"},
      {"What’s wrong with caching", "Wrong caching"},
      {"please help with docker", "Please help with docker"},
      {"compare C++ and C# performance!", "Compare C++ C# performance"},
      {"\"quoted\" (parenthesised) words", "Quoted parenthesised words"},
      {"“Smart quotes” — dashes…", "Smart quotes dashes"},
      {"élan vital über alles", "Élan vital über alles"},
      {"почему тест падает", "Почему тест падает"},
      {"fix\u00a0the\u3000build", "Fix build"},
      {"🚀 deploy the app", "Deploy app"},
  };
  for (const Case& c : cases) EXPECT_EQ(chat_title(c.message), c.title) << c.message;
}

TEST(ChatTitle, CutsALongTitleByCharacters) {
  EXPECT_EQ(chat_title(std::string(58, 'a') + " " + std::string(20, 'b')), "A" + std::string(57, 'a') + "…");
  std::string accented;
  for (int i = 0; i < 70; ++i) accented += "é";
  std::string expected = "É";
  for (int i = 0; i < 58; ++i) expected += "é";
  EXPECT_EQ(chat_title(accented), expected + "…");
}

}  // namespace
}  // namespace tavrin::service

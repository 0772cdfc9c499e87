// Turning local session files into what the service's import reads.
#include <gtest/gtest.h>

#include <string>

#include "session_files.h"

namespace tavrin::agent {
namespace {

using nlohmann::json;

// Two of the five lines yield messages. The summary, the tool call and the tool result add no
// text, and the last line, cut off as in a file still being written, is skipped without losing the
// rest. Text parts of one message are joined with a newline, and the times come from the first and
// last dated messages.
TEST(ExportOfSession, ReadsUserAndAssistantTextFromJsonLines) {
  const std::string text =
      R"({"type":"summary","summary":"ignored"})"
      "\n"
      R"({"type":"user","sessionId":"s-1","timestamp":"2026-12-01T10:00:00Z","message":{"role":"user","content":"Always run the linter"}})"
      "\n"
      R"({"type":"assistant","sessionId":"s-1","timestamp":"2026-12-01T10:00:05Z","message":{"role":"assistant","content":[{"type":"text","text":"Running it."},{"type":"tool_use","name":"bash"},{"type":"text","text":"Done."}]}})"
      "\n"
      R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","content":"ok"}]}})"
      "\n"
      R"({"type":"user","message":{"role":"user","content":"half a li)";
  auto exported = exportOfSession("proj/a.jsonl", text);
  ASSERT_TRUE(exported);
  EXPECT_EQ(*exported, json::parse(R"([{
    "uuid": "s-1", "name": null,
    "created_at": "2026-12-01T10:00:00Z", "updated_at": "2026-12-01T10:00:05Z",
    "chat_messages": [
      {"sender": "human", "text": "Always run the linter"},
      {"sender": "assistant", "text": "Running it.\nDone."}
    ]}])"));
}

// The path given by the caller becomes part of the id, so the same file keeps its id from one
// upload to the next. Input already in the export's shape comes back unchanged, without added
// fields.
TEST(ExportOfSession, NamesASessionWithoutIdByItsPathAndKeepsExportsAsTheyAre) {
  auto messages = exportOfSession("b.json", R"({"messages":[{"role":"user","text":"Never push to main"}]})");
  ASSERT_TRUE(messages);
  EXPECT_EQ((*messages)[0]["uuid"], "local-session:b.json");
  EXPECT_EQ((*messages)[0]["chat_messages"][0],
            json::parse(R"({"sender":"human","text":"Never push to main"})"));

  const std::string exportText = R"([{"uuid":"c-9","chat_messages":[{"sender":"human","text":"hi"}]}])";
  EXPECT_EQ(exportOfSession("export.json", exportText), json::parse(exportText));
}

// Each text is tried under both file name endings. A system message and a user message with empty
// content count as no text.
TEST(ExportOfSession, HasNothingToSendWithoutText) {
  for (const char* text : {"", "not json", "{}", "[]", R"({"type":"user","message":{"content":""}})",
                           R"({"type":"system","message":{"role":"system","content":"setup"}})"}) {
    EXPECT_FALSE(exportOfSession("x.jsonl", text)) << text;
    EXPECT_FALSE(exportOfSession("x.json", text)) << text;
  }
}

// A record belongs to one service address. Read for another address, or from damaged text, it
// comes back empty, which makes the watcher send everything again instead of failing.
TEST(SentRecord, RoundTripsAndFingerprintsFollowTheContent) {
  SentRecord record{{"a.jsonl", fingerprintOf("one")}, {"dir/b.json", fingerprintOf("two")}};
  const std::string text = sentRecordText(record, "http://127.0.0.1:3847");
  EXPECT_EQ(parseSentRecord(text, "http://127.0.0.1:3847"), record);
  EXPECT_TRUE(parseSentRecord(text, "https://memory.example").empty());
  EXPECT_TRUE(parseSentRecord("garbage", "http://127.0.0.1:3847").empty());
  EXPECT_EQ(fingerprintOf("abc"), fingerprintOf("abc"));
  EXPECT_NE(fingerprintOf("abc"), fingerprintOf("abd"));
  EXPECT_NE(fingerprintOf("ab"), fingerprintOf("abc"));
}

}  // namespace
}  // namespace tavrin::agent

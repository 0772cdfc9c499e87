/*
 * Calls facility commands by name with JSON arguments, and checks both the answer and the effect:
 * a started drag, a body received by a peer, a file on disk. Commands are taken straight from a
 * table, except in the reload test, which sends whole messages through a router with a fake window
 * port. The HTTP tests use a loopback server that echoes bodies, so the bytes read back are the
 * bytes that were sent. An upload has a fixed order: pieces through http:upload, then http:fetch
 * with the same request id and "uploaded" set, then http:read until a part says it is done.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "app/facility_commands.h"
#include "app/gobject_ptr.h"
#include "core/command_router.h"
#include "tests/fake_window_port.h"

namespace tavrin::host {
namespace {

using nlohmann::json;

struct DragCase {
  const char* name;
  json args;
  std::optional<std::pair<int, int>> startedAt;  // nullopt: refused, the window is not touched
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in its
// messages instead of the struct's raw bytes.
void PrintTo(const DragCase& c, std::ostream* out) {
  *out << c.name;
}

class StartDrag : public ::testing::TestWithParam<DragCase> {};

TEST_P(StartDrag, PassesScreenPositionsAndRefusesAnythingElse) {
  const DragCase& c = GetParam();
  std::optional<std::pair<int, int>> started;
  FacilityTable table;
  // The callback is the only writer of started, so a value still empty afterwards proves that the
  // window was not asked to move.
  addWindowCommands(table, [&](int x, int y) {
    started = {x, y};
    return true;
  });
  std::optional<CommandResult> answer;
  // The reply is stored without any waiting: this command has to answer before it returns.
  table.at("window:start-drag")(c.args, [&](CommandResult result) { answer = std::move(result); });

  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(started, c.startedAt);
  if (c.startedAt) {
    EXPECT_TRUE(answer->ok()) << answer->error();
  } else {
    EXPECT_FALSE(answer->ok());
    EXPECT_EQ(answer->error(), "Malformed drag request");
  }
}

// Fractions go to the nearest whole number: 10.6 becomes 11 and 3.2 becomes 3. 4294967296 is 2 to
// the power of 32 and would turn into 0 if cut to 32 bits, so range has to be checked before
// converting; for a double outside int the conversion itself is undefined. The case names become
// test names and must be unique, without spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartDrag,
    ::testing::Values(DragCase{"Whole", {{"x", 120}, {"y", -40}}, std::pair{120, -40}},
                      DragCase{"FractionalUnderZoom", {{"x", 10.6}, {"y", 3.2}}, std::pair{11, 3}},
                      DragCase{"BeyondInt", {{"x", 4294967296LL}, {"y", 0}}, std::nullopt},
                      DragCase{"HugeFloat", {{"x", 1e300}, {"y", 0}}, std::nullopt},
                      DragCase{"HugeNegative", {{"x", 0}, {"y", -1e12}}, std::nullopt},
                      DragCase{"LargestUnsigned", {{"x", 18446744073709551615ULL}, {"y", 0}}, std::nullopt},
                      DragCase{"Text", {{"x", "1"}, {"y", 0}}, std::nullopt},
                      DragCase{"Missing", {{"x", 1}}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Runs one facility command and waits for its answer, which may come from the facility's thread.
CommandResult run(FacilityTable& table, const std::string& name, const json& args) {
  // Shared with the callback, because an answer that comes after the timeout still needs a live
  // promise to write to. A promise takes one value, so a command that replied twice would make
  // set_value throw.
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto answer = promise->get_future();
  table.at(name)(args, [promise](CommandResult result) { promise->set_value(std::move(result)); });
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    return CommandResult::failure("no answer");
  return answer.get();
}

std::string base64(std::string_view bytes) {
  // Encodes by length, so zero bytes inside the data are kept. The result is copied into the
  // string before the GLib buffer is freed.
  GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
  return encoded.get();
}

std::string fromBase64(const std::string& text) {
  gsize length = 0;
  // The decoded bytes may contain zeros and need not end in one, so the length GLib reports sets
  // the size.
  GBufferPtr bytes(g_base64_decode(text.c_str(), &length));
  return std::string(reinterpret_cast<const char*>(bytes.get()), length);
}

// A loopback peer that answers every POST to /echo with the body it received.
struct EchoPeer {
  httplib::Server server;
  std::thread serving;
  std::string url;

  EchoPeer() {
    server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "text/plain");
    });
    // The system picks a free port, and it is known before the serving thread starts, so the url
    // can be built from it.
    const int port = server.bind_to_any_port("127.0.0.1");
    serving = std::thread([this] { server.listen_after_bind(); });
    url = "http://127.0.0.1:" + std::to_string(port) + "/echo";
  }
  ~EchoPeer() {
    // Stopping makes listen_after_bind return, which lets the join finish. Without the join,
    // destroying a running std::thread would end the program.
    server.stop();
    serving.join();
  }
};

TEST(HttpUpload, ABodySentInPiecesReachesThePeerWholeAndACancelDropsIt) {
  EchoPeer peer;
  const std::string& url = peer.url;
  Facilities facilities;
  // The peer's origin is the only one on the allowed list, so the requests below must stay on it.
  addHttpCommands(facilities, std::make_shared<HttpFacility>(std::vector{*parseAllowedOrigin(url)}));
  FacilityTable& table = facilities.commands;

  // Takes the request by value, so each call sets its own id without changing the shared one. The
  // chunk is added before "done" is looked at, since the last part may carry bytes as well. Errors
  // come back as text starting with "failed: ", which none of the expected bodies does.
  auto echoed = [&](const std::string& id, json fetch) -> std::string {
    fetch["requestId"] = id;
    CommandResult head = run(table, "http:fetch", fetch);
    if (!head.ok()) return "failed: " + head.error();
    std::string body;
    for (;;) {
      CommandResult part = run(table, "http:read", {{"requestId", id}});
      if (!part.ok()) return "failed: " + part.error();
      body += fromBase64(part.value()["chunk"].get<std::string>());
      if (part.value()["done"] == true) return body;
    }
  };
  const json post = {
      {"method", "POST"}, {"url", url}, {"headers", json::array()}, {"body", nullptr}, {"uploaded", true}};

  std::string whole;
  for (int piece = 0; piece < 3; ++piece) {
    // A piece is 70000 equal letters plus a zero byte and 0xFF, 70002 bytes in all, so three make
    // 210006. The letter changes with each piece, which exposes a wrong order; the explicit length
    // of 2 keeps the zero from ending the string.
    const std::string bytes = std::string(70000, static_cast<char>('a' + piece)) + std::string("\0\xff", 2);
    whole += bytes;
    ASSERT_TRUE(run(table, "http:upload", {{"requestId", "r1"}, {"chunk", base64(bytes)}}).ok());
  }
  // Compared inside EXPECT_TRUE, so a mismatch does not print two bodies of 210006 bytes.
  EXPECT_TRUE(echoed("r1", post) == whole);

  ASSERT_TRUE(run(table, "http:upload", {{"requestId", "r2"}, {"chunk", base64("dropped")}}).ok());
  ASSERT_TRUE(run(table, "http:cancel", {{"requestId", "r2"}}).ok());
  // After the cancel the id is free again: the fetch succeeds and sends an empty body, not the
  // dropped piece and not an error.
  EXPECT_EQ(echoed("r2", post), "");

  // A body is either inline or uploaded in pieces; a request that claims both is refused.
  json both = post;
  both["body"] = base64("inline");
  EXPECT_EQ(echoed("r3", both), "failed: Malformed HTTP request");
}

// A reload in the middle of a large upload: the pieces the old page sent are freed then, not held
// until the program ends, and never reach a request the new page makes under the same id.
TEST(HttpUpload, AReloadDuringAChunkedUploadFreesItsPieces) {
  EchoPeer peer;
  auto port = std::make_shared<testing::FakeWindowPort>();
  Facilities facilities;
  addHttpCommands(facilities, std::make_shared<HttpFacility>(std::vector{*parseAllowedOrigin(peer.url)}));
  CommandRouter router(port, std::move(facilities), nullptr);
  // Read once and used to the end: the same key is still accepted after pageChanged.
  const std::string key = testing::pageKey(router);
  auto ask = [&](const std::string& name, const json& args) {
    // A missing answer becomes a plain JSON string. It has no "ok" member, so the checks below
    // treat it as a failure.
    auto text = testing::answerTo(router, *port, json{{"name", name}, {"args", args}, {"key", key}}.dump());
    return text ? json::parse(*text) : json("no answer");
  };
  auto echoed = [&](const std::string& id) -> std::string {
    json head = ask("http:fetch", {{"requestId", id},
                                   {"method", "POST"},
                                   {"url", peer.url},
                                   {"headers", json::array()},
                                   {"body", nullptr},
                                   {"uploaded", true}});
    if (!head.contains("ok")) return "failed: " + head.dump();
    std::string body;
    for (;;) {
      json part = ask("http:read", {{"requestId", id}});
      if (!part.contains("ok")) return "failed: " + part.dump();
      body += fromBase64(part["ok"]["chunk"].get<std::string>());
      if (part["ok"]["done"] == true) return body;
    }
  };

  const std::string piece(64 * 1024, 'p');
  // Each id is left with four pieces of 64 KiB, 256 KiB in all, and no fetch that would use them
  // up.
  for (const char* id : {"import-1", "import-2"}) {
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(ask("http:upload", {{"requestId", id}, {"chunk", base64(piece)}}), json({{"ok", nullptr}}));
    }
  }
  router.pageChanged();

  // The new page reuses an id: its body is what it sends itself, none of the old page's pieces.
  ASSERT_EQ(ask("http:upload", {{"requestId", "import-1"}, {"chunk", base64("new page")}}),
            json({{"ok", nullptr}}));
  EXPECT_EQ(echoed("import-1"), "new page");
  // Nothing was uploaded under this id since the reload, so an empty echo shows that its 256 KiB
  // are gone, even though the new page never touched the id before.
  EXPECT_EQ(echoed("import-2"), "");
}

// The save command: the dialog's choice (here a stand-in) decides where the page's text goes, byte for
// byte; a cancelled dialog writes nothing; the suggested name is only ever a plain name.
TEST(SaveFile, WritesWhatThePageSentWhereTheUserChoseAndNothingWhenCancelled) {
  // The clock reading in the name keeps the folders of separate runs apart.
  const auto folder =
      std::filesystem::temp_directory_path() /
      ("tavrin-save-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(folder);
  std::vector<std::string> offered;
  std::optional<std::filesystem::path> choice;
  FacilityTable table;
  // Answers at once with whatever choice holds at that moment, so each step below sets choice
  // before it runs the command. The offered names are recorded to check both their text and how
  // often the dialog was asked.
  addSaveCommands(table, [&](const std::string& name, auto chosen) {
    offered.push_back(name);
    chosen(choice);
  });
  const std::string markdown = "# Notes\n\n```python\nprint(\"é\")\n```\n";

  choice = folder / "chosen.md";
  auto saved = run(table, "window:save-file",
                   {{"suggestedName", "../../etc/Deploy: notes.md"}, {"content", markdown}});
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved.value(), (json{{"saved", true}}));
  // Binary mode keeps line endings as they are, so the comparison is byte for byte.
  std::ifstream file(folder / "chosen.md", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), markdown);
  // The leading dots and slashes are gone. The slash after "etc" and the colon each become a
  // space, and the colon's joins the space already there, hence two before "notes.md".
  EXPECT_EQ(offered.back(), "etc Deploy  notes.md");

  // Cancelling is a normal outcome: the command succeeds and reports saved as false.
  choice.reset();
  auto cancelled = run(table, "window:save-file", {{"suggestedName", "x.md"}, {"content", "other"}});
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(cancelled.value(), (json{{"saved", false}}));

  // The parent folder does not exist, so the write cannot succeed, and the page must be told of
  // it.
  choice = folder / "missing-folder" / "x.md";
  EXPECT_FALSE(run(table, "window:save-file", {{"suggestedName", "x.md"}, {"content", "x"}}).ok());

  const size_t asked = offered.size();
  // Each member is left out in turn, then the name has the wrong type, then the arguments are not
  // an object; all four get the same error.
  for (const json& malformed : {json{{"content", "x"}}, json{{"suggestedName", "x.md"}},
                                json{{"suggestedName", 1}, {"content", "x"}}, json::array()}) {
    auto refused = run(table, "window:save-file", malformed);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Malformed save request");
  }
  EXPECT_EQ(offered.size(), asked) << "a malformed request never opens the dialog";
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tavrin::host

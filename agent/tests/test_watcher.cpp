// The watcher's passes against a recorded stand-in for the service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temporary_home.h"
#include "watcher.h"

namespace tavrin::agent {
namespace {

using testing::TemporaryHome;

// Has to match the path and query built by sessionUpload, since the tests compare whole request
// paths.
const std::string kUpload = "/ingest/upload?source=claude_code";
const std::string kReport = "/devices/report";

// The token is copied into a string, because the view handed to the service points at a local of
// the pass and is dead once the pass returns.
struct Sent {
  std::string path;
  std::string body;
  std::string token;
};

struct FakeService {
  std::vector<Sent> requests;
  int uploadStatus = 200;
  int reportStatus = 200;

  // The function refers back to this object and reads the statuses when a request arrives, so a
  // test can change them between passes. The object must outlive the function.
  ServicePost post() {
    return [this](const ServiceRequest& request, std::string_view token) {
      requests.push_back({request.path, request.body, std::string(token)});
      return ServiceAnswer{request.path == kReport ? reportStatus : uploadStatus, "{}"};
    };
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const Sent& sent : requests) out.push_back(sent.path);
    return out;
  }
};

// The text goes in unescaped, so it must not contain quotes, backslashes or line breaks.
std::string userLine(const std::string& text) {
  return R"({"type":"user","message":{"role":"user","content":")" + text + "\"}}\n";
}

// Runs single passes by hand, with progress carried from one to the next as in runWatcher but
// without its waiting.
class Watcher : public ::testing::Test {
 protected:
  TemporaryHome home;
  WatcherSetup setup{agentPaths(home.path(), ""), "http://127.0.0.1:3847", home.path() / "sessions",
                     "install-1", "workstation"};
  FakeService service;
  WatchProgress progress;

  // The token is on the second line, so finding it takes more than reading the start of the file.
  void SetUp() override { home.write(".tavrin/.env", "OTHER=1\nTAVRIN_TOKEN=tok-1\n"); }
  void pass() { watchOnce(setup, service.post(), progress); }
  // A watcher started again, knowing only what it kept on disk.
  void restart() {
    // Follows the start of runWatcher. The device report is due again and every file is read
    // again, but the fingerprints on disk still hold back what was already sent.
    progress = {};
    if (auto text = readFile(setup.paths.sent())) progress.sent = parseSentRecord(*text, setup.memoryUrl);
  }
};

// Files go out in path order, a.jsonl before deep/b.json, and notes.txt is not a session. The
// first pass makes three requests, the second none, and the one after the restart only a report,
// so four in all.
TEST_F(Watcher, ReportsTheDeviceThenSendsEachSessionOnce) {
  home.write("sessions/a.jsonl", userLine("Always write tests"));
  home.write("sessions/deep/b.json", R"({"messages":[{"role":"user","text":"Never skip review"}]})");
  home.write("sessions/notes.txt", "not a session");
  pass();
  ASSERT_EQ(service.paths(), (std::vector<std::string>{kReport, kUpload, kUpload}));
  EXPECT_EQ(nlohmann::json::parse(service.requests[0].body),
            nlohmann::json::parse(R"({"installId":"install-1","name":"workstation","platform":"linux"})"));
  EXPECT_NE(service.requests[1].body.find("Always write tests"), std::string::npos);
  EXPECT_NE(service.requests[2].body.find("local-session:deep/b.json"), std::string::npos);
  for (const Sent& sent : service.requests) EXPECT_EQ(sent.token, "tok-1");

  pass();
  restart();
  pass();
  EXPECT_EQ(service.requests.size(), 4u) << "only the restarted watcher's device report is new";
  EXPECT_EQ(service.requests.back().path, kReport);
}

// The record on disk holds one address only. Going to the second service overwrites it, so coming
// back to the first finds nothing recorded for it and sends the file again.
TEST_F(Watcher, SendsEverythingAgainToAnotherService) {
  home.write("sessions/a.jsonl", userLine("one"));
  pass();
  setup.memoryUrl = "https://memory.example";
  restart();
  service.requests.clear();
  pass();
  EXPECT_EQ(service.paths(), (std::vector<std::string>{kReport, kUpload}));
  setup.memoryUrl = "http://127.0.0.1:3847";
  restart();
  service.requests.clear();
  pass();
  EXPECT_EQ(service.paths(), (std::vector<std::string>{kReport, kUpload}))
      << "the record is the last service's";
}

// A changed time only causes the file to be read again; the equal fingerprint then stops the
// upload. The count stays at 2, one report and one upload, until the content grows.
TEST_F(Watcher, SendsAGrownFileAgainButNotOneThatWasOnlyTouched) {
  home.write("sessions/a.jsonl", userLine("one"));
  pass();
  home.write("sessions/a.jsonl", userLine("one"));  // same content, newer time
  pass();
  EXPECT_EQ(service.requests.size(), 2u);
  home.write("sessions/a.jsonl", userLine("one") + userLine("two"));
  pass();
  ASSERT_EQ(service.requests.size(), 3u);
  EXPECT_NE(service.requests.back().body.find("two"), std::string::npos);
}

// The 503 for c.jsonl ends the pass before d.jsonl is tried, and neither is recorded. After the
// restart both go out, while a.jsonl and b.jsonl stay recorded from the first pass.
TEST_F(Watcher, KeepsWhatTheServiceDidNotTakeForTheNextPass) {
  home.write("sessions/a.jsonl", userLine("one"));
  home.write("sessions/b.jsonl", userLine("two"));
  pass();
  service.requests.clear();
  service.uploadStatus = 503;
  home.write("sessions/c.jsonl", userLine("three"));
  home.write("sessions/d.jsonl", userLine("four"));
  pass();
  EXPECT_EQ(service.paths(), std::vector<std::string>{kUpload}) << "an outage stops the pass";
  service.uploadStatus = 200;
  restart();
  service.requests.clear();
  pass();
  EXPECT_EQ(service.paths(), (std::vector<std::string>{kReport, kUpload, kUpload}));
}

// A changed token makes a new device report due at once, but does not send old sessions again:
// with tok-3 only b.jsonl is uploaded.
TEST_F(Watcher, FollowsTheCredentialFile) {
  home.write("sessions/a.jsonl", userLine("one"));
  home.write(".tavrin/.env", "OTHER=1\n");
  pass();
  EXPECT_TRUE(service.requests.empty()) << "nothing is sent without a token";

  home.write(".tavrin/.env", "TAVRIN_TOKEN=tok-2\n");
  pass();
  home.write("sessions/b.jsonl", userLine("two"));
  home.write(".tavrin/.env", "TAVRIN_TOKEN=tok-3\n");
  pass();
  EXPECT_EQ(service.paths(), (std::vector<std::string>{kReport, kUpload, kReport, kUpload}));
  EXPECT_EQ(service.requests[1].token, "tok-2");
  EXPECT_EQ(service.requests[3].token, "tok-3");
}

// A 400 is recorded like a success, so the second pass makes no request at all.
TEST_F(Watcher, DoesNotRetryContentTheServiceRefused) {
  home.write("sessions/a.json", R"([{"role":"user","text":"one"}])");
  service.uploadStatus = 400;
  pass();
  pass();
  EXPECT_EQ(service.paths(), (std::vector<std::string>{kReport, kUpload}));
}

// A revoked token: the refusal is recorded (the status then says sync has stopped), the token is not
// tried again pass after pass, and a new token in the credential file starts everything again.
TEST_F(Watcher, StopsOnARefusedTokenUntilANewOneArrives) {
  struct Case {
    const char* name;
    int report;
    int upload;
    std::vector<std::string> firstPass;
  };
  const Case cases[] = {
      {"refused report", 401, 200, {kReport}},
      {"refused upload", 200, 401, {kReport, kUpload}},
      {"forbidden upload", 200, 403, {kReport, kUpload}},
  };
  // The round number gives each case its own tokens and a new session file. Without a new file
  // there would be nothing to upload, and the upload cases would never get their refusal.
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    const std::string refusedToken = "tok-refused-" + std::to_string(round);
    home.write(".tavrin/.env", "TAVRIN_TOKEN=" + refusedToken + "\n");
    home.write("sessions/s" + std::to_string(round) + ".jsonl", userLine("new work"));
    // Resets the recorded requests and puts both statuses back to 200.
    service = {};
    service.reportStatus = c.report;
    service.uploadStatus = c.upload;
    pass();
    EXPECT_EQ(service.paths(), c.firstPass);
    EXPECT_TRUE(credentialRejected(setup.paths));
    auto record = readFile(setup.paths.rejected());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->find(refusedToken), std::string::npos) << "only a fingerprint is kept";
    pass();
    EXPECT_EQ(service.paths(), c.firstPass) << "a refused token is not sent again";

    service = {};
    home.write(".tavrin/.env", "TAVRIN_TOKEN=tok-fresh-" + std::to_string(round) + "\n");
    EXPECT_FALSE(credentialRejected(setup.paths));
    pass();
    // The session held back by the refusal goes out now, after the report. That report's success
    // is what removes the mark checked on the next line.
    EXPECT_EQ(service.paths(), (std::vector<std::string>{kReport, kUpload}));
    EXPECT_FALSE(std::filesystem::exists(setup.paths.rejected()));
  }
}

}  // namespace
}  // namespace tavrin::agent

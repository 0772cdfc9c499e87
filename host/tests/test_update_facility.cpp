#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/update_facility.h"
#include "core/update_signature.h"
#include "minisign_fixture.h"

namespace tavrin::host {
namespace {

using testing::MinisignKey;
using testing::readBytes;
using testing::TemporaryFolder;
using testing::writeBytes;

// A download server on an ephemeral loopback port: the release document, the archives, and an
// answer that never ends.
class ReleaseServer {
 public:
  ReleaseServer() { port = server_.bind_to_any_port("127.0.0.1"); }
  ~ReleaseServer() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }
  // After every route is in place: routes are not to change while the server answers.
  void start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void serve(const std::string& path, std::string body, std::string type = "application/octet-stream") {
    server_.Get(path, [this, path, body = std::move(body), type](const httplib::Request& request,
                                                                 httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        accepted_[path] = request.get_header_value("Accept");
      }
      response.set_content(body, type);
    });
  }
  void serveEndless(const std::string& path) {
    server_.Get(path, [](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
        const std::string piece(16384, 'z');
        return sink.write(piece.data(), piece.size());
      });
    });
  }
  std::string acceptSeen(const std::string& path) {
    std::lock_guard lock(mutex_);
    return accepted_[path];
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  int port = 0;

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> accepted_;  // guarded by mutex_
  httplib::Server server_;
  std::thread thread_;
};

class UpdateInstall : public ::testing::Test {
 protected:
  TemporaryFolder folder;
  MinisignKey release{folder.path(), "release"};
  MinisignKey stranger{folder.path(), "stranger"};
  ReleaseServer server;
  std::filesystem::path installed = folder.path() / "opt" / "tavrin";

  void SetUp() override {
    writeBytes(installed / "tavrin", "#!/bin/sh\necho 0.3.9\n");
    std::filesystem::permissions(installed / "tavrin", std::filesystem::perms::owner_all);
    writeBytes(installed / "tavrin-watch", "old agent");
  }

  // An archive of an application folder holding `files` (name → content; "tavrin" made executable).
  std::filesystem::path archive(const std::string& name,
                                const std::vector<std::pair<std::string, std::string>>& files) {
    const auto source = folder.path() / ("src-" + name);
    for (const auto& [file, content] : files) writeBytes(source / file, content);
    if (std::filesystem::exists(source / "tavrin"))
      std::filesystem::permissions(source / "tavrin", std::filesystem::perms::owner_all);
    const auto out = folder.path() / (name + ".tar.gz");
    auto tar = runChildProcess({"/bin/tar", {"-C", source.string(), "-czf", out.string(), "."}, {}});
    if (!tar || tar.value().exitCode != 0) throw std::runtime_error("tar failed");
    return out;
  }

  UpdateConfig config() {
    UpdateConfig c;
    c.manifestUrl = server.url("/latest.json");
    c.publicKey = release.publicKeySetting();
    c.allowLoopbackHttp = true;
    c.runningVersion = "0.3.9";
    c.target = {"linux-x86_64", {"archive"}};
    c.appFolder = installed;
    c.executableName = "tavrin";
    c.manifestLimits = manifestLimits(true);
    c.downloadLimits = downloadLimits(true);
    c.downloadFolder = folder.path();
    return c;
  }

  struct Run {
    Status status = succeeded();
    std::vector<UpdateProgress> progress;
  };

  Run install(const UpdateConfig& c, const UpdateEntry& entry) {
    Run run;
    const std::atomic<bool> notCancelled{false};
    run.status = downloadVerifyInstall(
        c, entry, [&](const UpdateProgress& p) { run.progress.push_back(p); }, notCancelled);
    return run;
  }

  // The installed folder is exactly the old version, and nothing was left beside it.
  void expectOldVersionUntouched() {
    EXPECT_EQ(readBytes(installed / "tavrin"), "#!/bin/sh\necho 0.3.9\n");
    EXPECT_EQ(readBytes(installed / "tavrin-watch"), "old agent");
    std::vector<std::string> beside;
    for (const auto& e : std::filesystem::directory_iterator(installed.parent_path()))
      beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"tavrin"});
  }
};

TEST_F(UpdateInstall, InstallsAVerifiedArchiveInPlaceOfTheFolder) {
  const auto good = archive("good", {{"tavrin", "#!/bin/sh\necho 0.4.0\n"}, {"tavrin-watch", "new agent"}});
  server.serve("/tavrin-0.4.0.tar.gz", readBytes(good));
  server.start();
  const auto run = install(config(), {server.url("/tavrin-0.4.0.tar.gz"), release.sign(good)});
  ASSERT_TRUE(run.status.ok()) << run.status.error();

  EXPECT_EQ(readBytes(installed / "tavrin"), "#!/bin/sh\necho 0.4.0\n");
  EXPECT_EQ(readBytes(installed / "tavrin-watch"), "new agent");
  EXPECT_EQ(server.acceptSeen("/tavrin-0.4.0.tar.gz"), "application/octet-stream");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(installed.parent_path()), {}), 1)
      << "the previous version is removed after the swap";

  // Started with the length, Progress summing to it, then Finished.
  ASSERT_GE(run.progress.size(), 3u);
  EXPECT_EQ(run.progress.front().kind, UpdateProgress::Kind::Started);
  EXPECT_EQ(run.progress.front().contentLength, std::filesystem::file_size(good));
  EXPECT_EQ(run.progress.back().kind, UpdateProgress::Kind::Finished);
  std::uint64_t sum = 0;
  for (std::size_t i = 1; i + 1 < run.progress.size(); ++i) {
    EXPECT_EQ(run.progress[i].kind, UpdateProgress::Kind::Progress);
    sum += run.progress[i].chunkLength;
  }
  EXPECT_EQ(sum, std::filesystem::file_size(good));
}

TEST_F(UpdateInstall, RefusesAndLeavesTheRunningVersion) {
  const auto good = archive("good", {{"tavrin", "#!/bin/sh\necho 0.4.0\n"}});
  const std::string signature = release.sign(good);
  std::string tampered = readBytes(good);
  tampered[tampered.size() / 2] ^= 0x20;
  const auto noApp = archive("noapp", {{"README", "no program here"}});
  server.serve("/good.tar.gz", readBytes(good));
  server.serve("/tampered.tar.gz", tampered);
  server.serve("/noapp.tar.gz", readBytes(noApp));
  server.serve("/notgzip", "plain bytes");
  server.serveEndless("/endless");
  server.start();

  auto small = config();
  small.downloadLimits.maxBytes = 100000;
  auto keyless = config();
  keyless.publicKey = "";

  struct Case {
    const char* name;
    UpdateConfig config;
    UpdateEntry entry;
    std::string error;
  };
  const Case cases[] = {
      {"a tampered archive",
       config(),
       {server.url("/tampered.tar.gz"), signature},
       kSignatureVerificationFailed},
      {"another key's signature",
       config(),
       {server.url("/good.tar.gz"), stranger.sign(good)},
       kSignatureVerificationFailed},
      {"a signature that is not minisign data",
       config(),
       {server.url("/good.tar.gz"), "bm90IGEgc2lnbmF0dXJl"},
       kInvalidMinisignEncoding},
      {"a build without a key", keyless, {server.url("/good.tar.gz"), signature}, kInvalidMinisignEncoding},
      {"an answer that never ends", small, {server.url("/endless"), signature}, kDownloadTooLarge},
      {"a missing download",
       config(),
       {server.url("/missing"), signature},
       "The server answered with status 404"},
      {"a signed archive without the program",
       config(),
       {server.url("/noapp.tar.gz"), release.sign(noApp)},
       "The update archive does not hold the application"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = install(c.config, c.entry);
    ASSERT_FALSE(run.status.ok());
    EXPECT_EQ(run.status.error(), c.error);
    expectOldVersionUntouched();
  }
}

TEST_F(UpdateInstall, ChecksTheReleaseDocument) {
  server.serve(
      "/latest.json",
      R"({"version": "0.4.0", "notes": "n", "platforms": {"linux-x86_64-archive": {"url": "u", "signature": "s"}}})",
      "application/json");
  server.serve("/old.json", R"({"version": "0.3.9", "url": "u", "signature": "s"})", "application/json");
  server.start();

  auto found = checkForUpdate(config());
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found.value().has_value());
  EXPECT_EQ(found.value()->version, "0.4.0");

  auto current = config();
  current.manifestUrl = server.url("/old.json");
  ASSERT_TRUE(checkForUpdate(current).ok());
  EXPECT_FALSE(checkForUpdate(current).value().has_value());

  struct Case {
    const char* name;
    std::string address;
    bool loopbackHttp;
    std::string error;
  };
  const Case cases[] = {
      {"no document there", server.url("/missing.json"), true, kInvalidReleaseJson},
      {"nobody listening", "http://127.0.0.1:1/latest.json", true, kInvalidReleaseJson},
      {"plain http outside a test build", server.url("/latest.json"), false, kInsecureManifestAddress},
      {"no address configured", "", false, kInsecureManifestAddress},
  };
  for (const auto& c : cases) {
    auto cfg = config();
    cfg.manifestUrl = c.address;
    cfg.allowLoopbackHttp = c.loopbackHttp;
    auto checked = checkForUpdate(cfg);
    ASSERT_FALSE(checked.ok()) << c.name;
    EXPECT_EQ(checked.error(), c.error) << c.name;
  }
}

TEST_F(UpdateInstall, TheFacilityInstallsOnlyWhatItsCheckFound) {
  server.start();
  UpdateFacility facility(config());
  std::promise<Status> done;
  facility.downloadAndInstall(
      "update-1", [](const UpdateProgress&) {}, [&](Status s) { done.set_value(s); });
  EXPECT_FALSE(done.get_future().get().ok());
  expectOldVersionUntouched();
}

}  // namespace
}  // namespace tavrin::host

// The update tests' download server and installed application: a release server on an ephemeral
// loopback port, a copy of the application in a folder of its own, and archives signed the way the
// release tooling signs them.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/update_facility.h"
#include "core/update_release.h"
#include "core/update_signature.h"
#include "minisign_fixture.h"

namespace tavrin::host::testing {

// A download server on an ephemeral loopback port: the release document, the archives, and an
// answer that never ends.
class ReleaseServer {
 public:
  ReleaseServer() { port = server_.bind_to_any_port("127.0.0.1"); }
  ~ReleaseServer() {
    releaseStalled();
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
        ++hits_[path];
      }
      response.set_content(body, type);
    });
  }
  void redirect(const std::string& path, std::string to) {
    server_.Get(path, [to = std::move(to)](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(to);
    });
  }
  // Accepts the request and answers nothing until released.
  void serveStalled(const std::string& path) {
    server_.Get(path, [this](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      released_.wait_for(lock, std::chrono::seconds(30), [this] { return release_; });
      response.set_content("{}", "application/json");
    });
  }
  void releaseStalled() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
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
  std::map<std::string, int> hits_;              // guarded by mutex_
  std::condition_variable released_;
  bool release_ = false;  // guarded by mutex_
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

  static constexpr const char* kOwnedList = "tavrin\ntavrin-watch\n";

  void SetUp() override {
    writeBytes(installed / "tavrin", "#!/bin/sh\necho 0.3.9\n");
    std::filesystem::permissions(installed / "tavrin", std::filesystem::perms::owner_all);
    writeBytes(installed / "tavrin-watch", "old agent");
    writeBytes(installed / kOwnedFilesMarker, kOwnedList);
  }

  // An archive of an application folder holding `files` (name → content; "tavrin" made executable)
  // and the list of what it owns, as the packer writes it.
  std::filesystem::path archive(const std::string& name,
                                const std::vector<std::pair<std::string, std::string>>& files) {
    const auto source = folder.path() / ("src-" + name);
    std::string owned;
    for (const auto& [file, content] : files) {
      writeBytes(source / file, content);
      owned += file + "\n";
    }
    writeBytes(source / kOwnedFilesMarker, owned);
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

  // The release tooling's signature of `file` as version `version` for Linux.
  std::string signAs(const std::filesystem::path& file, const std::string& version,
                     const MinisignKey* key = nullptr, const std::string& platform = "linux-x86_64") {
    return (key ? *key : release).sign(file, false, releaseComment(version, platform));
  }

  Run install(const UpdateConfig& c, const UpdateEntry& entry, const std::string& version = "0.4.0") {
    Run run;
    const std::atomic<bool> notCancelled{false};
    const UpdateOffer offer{version, c.runningVersion, std::nullopt, std::nullopt, entry};
    run.status = downloadVerifyInstall(
        c, offer, [&](const UpdateProgress& p) { run.progress.push_back(p); }, notCancelled);
    return run;
  }

  // The installed folder is exactly the old version, and nothing was left beside it.
  void expectOldVersionUntouched() {
    EXPECT_EQ(readBytes(installed / "tavrin"), "#!/bin/sh\necho 0.3.9\n");
    EXPECT_EQ(readBytes(installed / "tavrin-watch"), "old agent");
    EXPECT_EQ(readBytes(installed / kOwnedFilesMarker), kOwnedList);
    std::vector<std::string> beside;
    for (const auto& e : std::filesystem::directory_iterator(installed.parent_path()))
      beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"tavrin"});
  }
};

}  // namespace tavrin::host::testing

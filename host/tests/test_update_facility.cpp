/*
 * Runs updates against a local release server and an installed folder, both supplied by the
 * UpdateInstall fixture. The first tests call install and checkForUpdate directly and compare
 * whole error texts, so a failure at the wrong stage is noticed. The last two go through
 * UpdateFacility, whose answers arrive in callbacks: the callback fills a promise and the test
 * waits on its future. After a refused install the old version must still be in place.
 */
#include "update_fixture.h"

namespace tavrin::host {
namespace {

using testing::readBytes;
using testing::ReleaseServer;
using testing::UpdateInstall;
using testing::writeBytes;

// The signature binds both the archive and the version 0.4.0, and the two files in the archive
// must replace those in the folder.
TEST_F(UpdateInstall, InstallsAVerifiedArchiveInPlaceOfTheFolder) {
  const auto good = archive("good", {{"tavrin", "#!/bin/sh\necho 0.4.0\n"}, {"tavrin-watch", "new agent"}});
  server.serve("/tavrin-0.4.0.tar.gz", readBytes(good));
  server.start();
  const auto run = install(config(), {server.url("/tavrin-0.4.0.tar.gz"), signAs(good, "0.4.0")});
  ASSERT_TRUE(run.status.ok()) << run.status.error();

  EXPECT_EQ(readBytes(installed / "tavrin"), "#!/bin/sh\necho 0.4.0\n");
  EXPECT_EQ(readBytes(installed / "tavrin-watch"), "new agent");
  EXPECT_EQ(server.acceptSeen("/tavrin-0.4.0.tar.gz"), "application/octet-stream");
  // Counts the entries of the parent folder. One means that just the installed folder itself is
  // there, with no backup or unpacked copy beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(installed.parent_path()), {}), 1)
      << "the previous version is removed after the swap";

  // Started with the length, Progress summing to it, then Finished.
  ASSERT_GE(run.progress.size(), 3u);
  EXPECT_EQ(run.progress.front().kind, UpdateProgress::Kind::Started);
  EXPECT_EQ(run.progress.front().contentLength, std::filesystem::file_size(good));
  EXPECT_EQ(run.progress.back().kind, UpdateProgress::Kind::Finished);
  std::uint64_t sum = 0;
  // Skips the first and last reports, which were checked above. Writing i + 1 < size rather than i
  // < size - 1 avoids unsigned wrap-around; with four reports the loop visits 1 and 2.
  for (std::size_t i = 1; i + 1 < run.progress.size(); ++i) {
    EXPECT_EQ(run.progress[i].kind, UpdateProgress::Kind::Progress);
    sum += run.progress[i].chunkLength;
  }
  // The chunk lengths must add up to the announced length, or a progress bar would stop short of
  // the end or run past it.
  EXPECT_EQ(sum, std::filesystem::file_size(good));
}

TEST_F(UpdateInstall, RefusesAndLeavesTheRunningVersion) {
  const auto good = archive("good", {{"tavrin", "#!/bin/sh\necho 0.4.0\n"}});
  const std::string signature = signAs(good, "0.4.0");
  std::string tampered = readBytes(good);
  // Flips one bit in the middle. The length stays the same, so the size of the download does not
  // give the change away.
  tampered[tampered.size() / 2] ^= 0x20;
  // Signed with the release key further down, so it passes verification and has to be refused for
  // its contents.
  const auto noApp = archive("noapp", {{"README", "no program here"}});
  server.serve("/good.tar.gz", readBytes(good));
  server.serve("/tampered.tar.gz", tampered);
  server.serve("/noapp.tar.gz", readBytes(noApp));
  server.serve("/notgzip", "plain bytes");
  server.serveEndless("/endless");
  server.start();

  auto small = config();
  // This cap is what ends the endless answer; the expected error is the one for a download that
  // grew too large.
  small.downloadLimits.maxBytes = 100000;
  auto keyless = config();
  keyless.publicKey = "";

  // The error is compared as a whole. For download failures it is a general prefix followed by the
  // particular reason, hence the concatenations in the table.
  struct Case {
    const char* name;
    UpdateConfig config;
    UpdateEntry entry;
    std::string error;
  };
  // The signature cases differ in one respect from an install that would succeed: the archive's
  // bytes, the signing key or the signature's encoding. A wrong error therefore points to the
  // check that did not act.
  const Case cases[] = {
      {"a tampered archive",
       config(),
       {server.url("/tampered.tar.gz"), signature},
       kSignatureVerificationFailed},
      {"another key's signature",
       config(),
       {server.url("/good.tar.gz"), signAs(good, "0.4.0", &stranger)},
       kSignatureVerificationFailed},
      {"a signature that is not minisign data",
       config(),
       {server.url("/good.tar.gz"), "bm90IGEgc2lnbmF0dXJl"},
       kInvalidMinisignEncoding},
      {"a build without a key", keyless, {server.url("/good.tar.gz"), signature}, kUpdatesNotSetUp},
      {"an answer that never ends",
       small,
       {server.url("/endless"), signature},
       std::string(kDownloadFailed) + kDownloadTooLarge},
      {"a missing download",
       config(),
       {server.url("/missing"), signature},
       std::string(kDownloadFailed) + "The server answered with status 404"},
      {"a signed archive without the program",
       config(),
       {server.url("/noapp.tar.gz"), signAs(noApp, "0.4.0")},
       "The update archive does not hold the application"},
  };
  // The cases share one installed folder, so the check after each of them also shows that no
  // earlier refusal left a change behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = install(c.config, c.entry);
    ASSERT_FALSE(run.status.ok());
    EXPECT_EQ(run.status.error(), c.error);
    expectOldVersionUntouched();
  }
}

TEST_F(UpdateInstall, ChecksTheReleaseDocument) {
  // The url and signature are placeholders: a check reads the document and decides, but does not
  // fetch the archive or verify its signature. The platform key fits a Linux build.
  server.serve(
      "/latest.json",
      R"({"version": "0.4.0", "notes": "n", "platforms": {"linux-x86_64-archive": {"url": "u", "signature": "s"}}})",
      "application/json");
  // Offers the version already running. That is a successful check with an empty value, which
  // callers must tell apart from an error.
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
  // The third case uses the very address that was accepted above; turning loopbackHttp off is what
  // makes it an error. The first two show that a failed fetch gives the same error as an
  // unreadable document.
  const Case cases[] = {
      {"no document there", server.url("/missing.json"), true, kInvalidReleaseJson},
      {"nobody listening", "http://127.0.0.1:1/latest.json", true, kInvalidReleaseJson},
      {"plain http outside a test build", server.url("/latest.json"), false, kInsecureManifestAddress},
      {"no address configured", "", false, kUpdatesNotSetUp},
  };
  for (const auto& c : cases) {
    auto cfg = config();
    cfg.manifestUrl = c.address;
    cfg.allowLoopbackHttp = c.loopbackHttp;
    auto checked = checkForUpdate(cfg);
    ASSERT_FALSE(checked.ok()) << c.name;
    EXPECT_EQ(checked.error(), c.error) << c.name;
  }
  // The address is left as the fixture set it, so the missing key alone must cause the refusal.
  auto keyless = config();
  keyless.publicKey = "";
  ASSERT_FALSE(checkForUpdate(keyless).ok());
  EXPECT_EQ(checkForUpdate(keyless).error(), kUpdatesNotSetUp)
      << "a build without a key cannot update either";
}

TEST_F(UpdateInstall, TheFacilityInstallsOnlyWhatItsCheckFound) {
  server.start();
  // No check has run on this facility, so it holds no found update that the id below could stand
  // for, and the install must fail.
  UpdateFacility facility(config());
  std::promise<Status> done;
  facility.downloadAndInstall(
      "update-1", [](const UpdateProgress&) {}, [&](Status s) { done.set_value(s); });
  // The callback may run on another thread; get waits for it, so the folder is examined after the
  // attempt has ended.
  EXPECT_FALSE(done.get_future().get().ok());
  expectOldVersionUntouched();
}

TEST_F(UpdateInstall, TheFacilityNotesTheInstalledVersionForTheRelaunchOnce) {
  const auto good = archive("good", {{"tavrin", "#!/bin/sh\necho 0.4.0\n"}});
  const std::string signature = signAs(good, "0.4.0");
  server.serve("/good.tar.gz", readBytes(good));
  // Put together at run time because the address and the signature are known only now. Both are
  // inserted into the JSON unescaped, which works as long as they hold no quote or backslash.
  server.serve("/latest.json",
               R"({"version": "0.4.0", "platforms": {"linux-x86_64-archive": {"url": ")" +
                   server.url("/good.tar.gz") + R"(", "signature": ")" + signature + R"("}}})",
               "application/json");
  server.start();
  auto cfg = config();
  // The place where the installed version is noted. Both facilities below get the same cfg and so
  // the same file, which is how the second can learn what the first did.
  cfg.attemptFile = folder.path() / "profile" / ".tavrin" / "update-attempt";

  UpdateFacility facility(cfg);
  EXPECT_EQ(facility.takeInstalledVersion(), std::nullopt);
  std::promise<Result<std::optional<FoundUpdate>>> found;
  // The check has to come first: downloadAndInstall takes the id that this answer carries.
  facility.check([&](Result<std::optional<FoundUpdate>> checked) { found.set_value(std::move(checked)); });
  auto checked = found.get_future().get();
  // Two things are needed, a successful check and an update in it. The message asks for error()
  // only when the check failed, since a successful result has none to show.
  ASSERT_TRUE(checked.ok() && checked.value()) << (checked.ok() ? "no update" : checked.error());
  std::promise<Status> done;
  facility.downloadAndInstall(
      checked.value()->id, [](const UpdateProgress&) {}, [&](Status s) { done.set_value(s); });
  // This local hides the fixture's folder path of the same name for the rest of the test.
  const auto installed = done.get_future().get();
  ASSERT_TRUE(installed.ok()) << installed.error();

  // The relaunched process (a new facility) reads it once.
  UpdateFacility relaunched(cfg);
  EXPECT_EQ(relaunched.takeInstalledVersion(), "0.4.0");
  // Reading the note uses it up, so a later start does not announce the same update again.
  EXPECT_EQ(relaunched.takeInstalledVersion(), std::nullopt);
}

}  // namespace
}  // namespace tavrin::host

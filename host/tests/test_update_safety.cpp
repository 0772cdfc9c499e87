// What an update must never do: touch files the application does not own, install a version other
// than the one the signature names or one older than the running copy, fetch a payload before the
// signature's key is known, follow a redirect the first address could not name, or hold up quitting.
#include <chrono>
#include <future>

#include "update_fixture.h"

namespace tavrin::host {
namespace {

using testing::readBytes;
using testing::UpdateInstall;
using testing::writeBytes;

// The same text goes into the archives and into the comparisons, so a folder that holds it has
// really been updated.
const char* const kNewProgram = "#!/bin/sh\necho 0.4.0\n";

// The update replaces the application's files inside the folder rather than the folder as a whole,
// so files it does not own must come through unchanged.
TEST_F(UpdateInstall, KeepsTheUsersFilesInTheApplicationFolder) {
  writeBytes(installed / "notes.txt", "my notes");
  // A script starts with the same #! line as the program in these archives, so a rule that judged
  // files by their content would take it for part of the application.
  writeBytes(installed / "backup.sh", "#!/bin/sh\ncp -r ~/work /backup\n");
  // A file in a subfolder, which an update that carried over just the top level would lose.
  writeBytes(installed / "projects" / "plan.md", "the plan");
  const auto good = archive("good", {{"tavrin", kNewProgram}, {"tavrin-watch", "new agent"}});
  server.serve("/good.tar.gz", readBytes(good));
  server.start();

  const auto run = install(config(), {server.url("/good.tar.gz"), signAs(good, "0.4.0")});
  ASSERT_TRUE(run.status.ok()) << run.status.error();

  EXPECT_EQ(readBytes(installed / "tavrin"), kNewProgram);
  EXPECT_EQ(readBytes(installed / "tavrin-watch"), "new agent");
  EXPECT_EQ(readBytes(installed / "notes.txt"), "my notes");
  EXPECT_EQ(readBytes(installed / "backup.sh"), "#!/bin/sh\ncp -r ~/work /backup\n");
  EXPECT_EQ(readBytes(installed / "projects" / "plan.md"), "the plan");
  // The user's files were checked inside the folder; this counts its siblings, so a leftover
  // backup or unpacked copy would raise the number above 1.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(installed.parent_path()), {}), 1)
      << "nothing of the previous version is left beside the folder";
}

// The archive and signature are good throughout, so a refusal can come from the folder alone. An
// install is accepted when the folder's own list, the kOwnedFilesMarker file, shows that the
// application owns it.
TEST_F(UpdateInstall, RefusesOutsideAFolderOfItsOwnWithoutDownloading) {
  const auto good = archive("good", {{"tavrin", kNewProgram}});
  server.serve("/good.tar.gz", readBytes(good));
  server.start();
  const std::string signature = signAs(good, "0.4.0");

  // Each case changes the installed folder; what it holds is compared before and after.
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; they get the folder
    // as an argument.
    void (*prepare)(const std::filesystem::path& folder);
  };
  const Case cases[] = {
      {"a shared folder without the list",
       [](const std::filesystem::path& f) { std::filesystem::remove(f / kOwnedFilesMarker); }},
      {"a list that does not name the program",
       [](const std::filesystem::path& f) { writeBytes(f / kOwnedFilesMarker, "tavrin-watch\n"); }},
      {"a list naming a path outside the folder",
       [](const std::filesystem::path& f) { writeBytes(f / kOwnedFilesMarker, "tavrin\n../notes.txt\n"); }},
      {"a list that is a link to another list",
       [](const std::filesystem::path& f) {
         // The target names the program and would be a proper list if it lay in the folder itself,
         // so it is the link that must cause the refusal. It is written two levels up, in home, to
         // keep it out of the count of entries beside bin.
         writeBytes(f.parent_path().parent_path() / "elsewhere", "tavrin\ntavrin-watch\n");
         // create_symlink fails when the name is already taken, so the real list has to go first.
         std::filesystem::remove(f / kOwnedFilesMarker);
         std::filesystem::create_symlink(f.parent_path().parent_path() / "elsewhere", f / kOwnedFilesMarker);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name is a folder level of its own, so the cases do not see each other's files and
    // the parent of bin holds one entry at the start.
    const auto shared = folder.path() / "home" / c.name / "bin";
    writeBytes(shared / "tavrin", "#!/bin/sh\necho 0.3.9\n");
    writeBytes(shared / "notes.txt", "my notes");
    // A valid list to begin with. prepare runs after it and breaks it in one way, so the order of
    // these lines matters.
    writeBytes(shared / kOwnedFilesMarker, "tavrin\n");
    c.prepare(shared);
    auto cfg = config();
    cfg.appFolder = shared;
    const auto run = install(cfg, {server.url("/good.tar.gz"), signature});
    ASSERT_FALSE(run.status.ok());
    EXPECT_EQ(run.status.error(), kNotAnInstalledCopy);
    EXPECT_EQ(readBytes(shared / "tavrin"), "#!/bin/sh\necho 0.3.9\n");
    EXPECT_EQ(readBytes(shared / "notes.txt"), "my notes");
    // Still one entry: a refusal must not leave a staging folder beside the application's either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared.parent_path()), {}), 1);
  }
  // Counted once after all cases, so a single request made by any of them would show.
  EXPECT_EQ(server.hits("/good.tar.gz"), 0) << "nothing was downloaded";
}

TEST_F(UpdateInstall, RefusesWhatTheSignatureDoesNotBindBeforeAnyPayloadByte) {
  // Properly signed by the release key, but for its own version 0.1.0. Replaying such an archive
  // under a higher number is what the first case tries.
  const auto older = archive("older", {{"tavrin", "#!/bin/sh\necho 0.1.0\n"}});
  const auto good = archive("good", {{"tavrin", kNewProgram}});
  server.serve("/older.tar.gz", readBytes(older));
  server.serve("/good.tar.gz", readBytes(good));
  server.start();

  struct Case {
    const char* name;
    std::string offered;    // the version the release document claims
    std::string signature;  // what the release tooling signed
    std::string path;
    std::string error;  // the start of the refusal
  };
  // The version in the document is just a claim; the signature's own version and platform have to
  // match it. In the first case 9.9.9 is offered over a signature for 0.1.0, and in the fourth
  // both say 0.3.9, so they agree and it is the comparison with the running version that refuses.
  const Case cases[] = {
      {"an old signed archive offered as much newer", "9.9.9", signAs(older, "0.1.0"), "/older.tar.gz",
       "The update was refused: the release offers version 9.9.9 for linux-x86_64, but its signature is for"},
      {"a document whose version differs from the signed one", "0.4.1", signAs(good, "0.4.0"), "/good.tar.gz",
       "The update was refused: the release offers version 0.4.1"},
      {"a signature for another platform", "0.4.0", signAs(good, "0.4.0", nullptr, "windows-x86_64"),
       "/good.tar.gz", "The update was refused: the release offers version 0.4.0 for linux-x86_64"},
      {"a signed version no newer than the running one", "0.3.9", signAs(older, "0.3.9"), "/older.tar.gz",
       "The update was refused: version 0.3.9 is not newer than the running version 0.3.9."},
      {"a signature from another key", "0.4.0", signAs(good, "0.4.0", &stranger), "/good.tar.gz",
       kSignatureVerificationFailed},
      {"a signature that is not minisign data", "0.4.0", "bm90IGEgc2lnbmF0dXJl", "/good.tar.gz",
       kInvalidMinisignEncoding},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = install(config(), {server.url(c.path), c.signature}, c.offered);
    ASSERT_FALSE(run.status.ok());
    // Compares the beginning of the message, since some expected texts stop before the end of the
    // sentence. A message shorter than the expected text still fails, because substr then returns
    // all of it.
    EXPECT_EQ(run.status.error().substr(0, c.error.size()), c.error) << run.status.error();
    // Not even Started was reported, so the refusal came before the download began.
    EXPECT_TRUE(run.progress.empty());
    expectOldVersionUntouched();
  }
  EXPECT_EQ(server.hits("/older.tar.gz"), 0) << "not one payload byte was fetched";
  EXPECT_EQ(server.hits("/good.tar.gz"), 0) << "not one payload byte was fetched";
}

TEST_F(UpdateInstall, EveryRedirectMeetsTheAddressRules) {
  const auto good = archive("good", {{"tavrin", kNewProgram}});
  server.serve("/good.tar.gz", readBytes(good));
  // Offers the running version. The test needs a document that can be read, not an update, so ok()
  // is enough for it.
  server.serve("/latest.json", R"({"version": "0.3.9", "url": "u", "signature": "s"})", "application/json");
  server.redirect("/moved.tar.gz", server.url("/good.tar.gz"));
  server.redirect("/away.tar.gz", "http://192.0.2.1/good.tar.gz");
  server.redirect("/away.json", "http://192.0.2.1/latest.json");
  server.redirect("/moved.json", server.url("/latest.json"));
  server.start();

  const auto away = install(config(), {server.url("/away.tar.gz"), signAs(good, "0.4.0")});
  ASSERT_FALSE(away.status.ok());
  EXPECT_EQ(away.status.error(),
            std::string(kDownloadFailed) +
                "The update address must use a secure protocol: http://192.0.2.1/good.tar.gz");
  expectOldVersionUntouched();

  auto document = config();
  document.manifestUrl = server.url("/away.json");
  ASSERT_FALSE(checkForUpdate(document).ok());
  // The same rules hold for the release document: the redirect back to the loopback server is
  // followed, the one to another host over plain http is not.
  document.manifestUrl = server.url("/moved.json");
  EXPECT_TRUE(checkForUpdate(document).ok()) << "a redirect within the rules is followed";

  // Comes last because it succeeds and replaces the old version, after which
  // expectOldVersionUntouched could no longer hold.
  const auto moved = install(config(), {server.url("/moved.tar.gz"), signAs(good, "0.4.0")});
  ASSERT_TRUE(moved.status.ok()) << moved.status.error();
  EXPECT_EQ(readBytes(installed / "tavrin"), kNewProgram);
}

TEST_F(UpdateInstall, QuittingDuringAStalledCheckEndsAtOnce) {
  server.serveStalled("/stalled.json");
  server.start();
  auto cfg = config();
  cfg.manifestUrl = server.url("/stalled.json");
  // Declared before the facility so that it is destroyed after it: the callback writes to it by
  // reference, possibly while the facility is being torn down.
  std::promise<std::string> answer;
  // Held by pointer so that the test can choose the moment of destruction and time it.
  auto facility = std::make_unique<UpdateFacility>(cfg);
  facility->check([&](Result<std::optional<FoundUpdate>> checked) {
    answer.set_value(checked ? "answered" : checked.error());
  });
  // Gives the check time to reach the server and get stuck there. Without the pause the facility
  // might be destroyed before the request was under way, and the stalled case would go untested.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // steady_clock does not jump when the system time is adjusted, so the measured span can be
  // relied on.
  const auto before = std::chrono::steady_clock::now();
  facility.reset();  // what quitting does
  const auto took = std::chrono::steady_clock::now() - before;
  // A generous bound against the check's own time limits of tens of seconds.
  EXPECT_LT(took, std::chrono::seconds(1));
  // Quitting must still answer the callback, with the error of a failed check. If it were dropped,
  // get would wait for ever, as the promise is still alive.
  EXPECT_EQ(answer.get_future().get(), kInvalidReleaseJson);
}

}  // namespace
}  // namespace tavrin::host

// The whole Windows update path against a server in the test: the release document, the signature
// and the download, signed here with a key made here, ending in the stand-in installer being started.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/update_config.h"
#include "core/update_facility.h"
#include "core/update_release.h"
#include "core/update_signature.h"
#include "local_web_server.h"
#include "minisign_signer.h"
#include "platform/executable_path.h"
#include "temporary_folder.h"

namespace tavrin::host {
namespace {

using testing::LocalWebServer;
using testing::MinisignSigner;
using testing::WebAnswer;

std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes served as the download are a real program, so a successful update can actually run it.
// If it cannot be read the string is empty.
std::string standInInstaller() {
  auto self = executablePath();
  return readWhole(self ? self.value().parent_path() / "installer_fixture.exe"
                        : std::filesystem::path("installer_fixture.exe"));
}

// The cancel flag for transfers that are meant to run to their own end.
const std::atomic<bool> kNever{false};

// Each test gets its own server, download folder and signing key. A test sets the server's answers
// first, then usually goes through checked() and install(), which both build their settings from
// config().
class WindowsUpdate : public ::testing::Test {
 protected:
  LocalWebServer server;
  testing::TemporaryFolder folder;
  // The byte fills all eight places of the key id, which keeps it apart from the 0x77 of the
  // refusal tests' other signer.
  MinisignSigner release{0x5a};
  std::string installer = standInInstaller();

  UpdateConfig config() const {
    UpdateConfig c;
    c.manifestUrl = server.url("/release.json");
    c.publicKey = release.publicKeySetting();
    c.allowLoopbackHttp = true;
    // Lower than the 0.5.0 that offer() announces, so the check has an update to find.
    c.runningVersion = "0.4.0";
    c.target = currentUpdateTarget();
    c.manifestLimits = manifestLimits(true);
    c.downloadLimits = downloadLimits(true);
    c.downloadFolder = folder.path();
    return c;
  }

  // The release document offering 0.5.0 under `key`, its download at `path`.
  void offer(const std::string& key, const std::string& path, const std::string& signature) {
    const nlohmann::json document = {
        {"version", "0.5.0"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms", {{key, {{"url", server.url(path)}, {"signature", signature}}}}}};
    server.answer("/release.json", {200, document.dump(), {"Content-Type: application/json"}, false});
  }

  // A failed check is recorded without ending the test, since a fatal assertion cannot be used in
  // a function that returns a value. The caller then gets an empty offer instead of reading a
  // missing one.
  UpdateOffer checked() {
    auto found = checkForUpdate(config());
    EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.error());
    EXPECT_TRUE(found.ok() && found.value().has_value());
    return found.ok() && found.value() ? *found.value() : UpdateOffer{};
  }

  Status install(const UpdateOffer& found, std::uint64_t* progressed = nullptr) {
    return downloadVerifyInstall(
        config(), found,
        [&](const UpdateProgress& step) {
          // Adds up the chunk lengths, so the caller's counter has to start at zero to end as the
          // number of bytes received.
          if (progressed && step.kind == UpdateProgress::Kind::Progress) *progressed += step.chunkLength;
        },
        kNever);
  }

  // Compares the exact path as it stood in the request; a redirect's target counts as a request of
  // its own.
  bool asked(const std::string& path) const {
    const auto all = server.requested();
    return std::find(all.begin(), all.end(), path) != all.end();
  }

  // What the stand-in wrote about its arguments, once it has; empty after ten seconds or when no
  // installer was left in the download folder.
  std::string installerArguments() const {
    for (int i = 0; i < 200; ++i) {
      std::error_code error;
      // The error code keeps a missing folder from throwing: the loop then has no entries and the
      // next round tries again.
      for (const auto& entry : std::filesystem::directory_iterator(folder.path(), error)) {
        if (entry.path().wstring().ends_with(L".exe.arguments")) return readWhole(entry.path());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }
};

TEST_F(WindowsUpdate, AGoodUpdateIsDownloadedCheckedAndItsInstallerStartedQuietly) {
  // Through a relative redirect, as download hosts often answer.
  server.answer("/latest/setup", {302, "", {"Location: /files/setup.exe"}, false});
  server.answer("/files/setup.exe", {200, installer, {}, false});
  // The key in the document names the installer kind, but the signed comment names the platform
  // alone.
  offer("windows-x86_64-nsis", "/latest/setup",
        release.sign(installer, releaseComment("0.5.0", "windows-x86_64")));

  std::uint64_t progressed = 0;
  const auto installed = install(checked(), &progressed);
  ASSERT_TRUE(installed.ok()) << installed.error();
  // The redirect has an empty body, so the progress must add up to the installer's bytes exactly.
  EXPECT_EQ(progressed, installer.size());
  EXPECT_EQ(installerArguments(), "/UPDATE\n/S\n");
}

// Each refusal happens before anything runs; those that need no download ask for none.
struct Refusal {
  const char* name;
  std::string platformKey;
  std::string downloadPath;
  // Sign with a key other than the one whose public half is in config().
  bool otherKey;
  // The version in the signed comment; the document itself offers 0.5.0 in every case.
  std::string signedVersion;
  // Serve the installer with one byte added after it was signed.
  bool tampered;
  std::string expectedLead;
  // Whether downloadPath itself may be requested, which shows if the refusal came before or after
  // the transfer began.
  bool downloadAsked;
};

// The base is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class WindowsUpdateRefusal : public WindowsUpdate, public ::testing::WithParamInterface<Refusal> {};

TEST_P(WindowsUpdateRefusal, RefusesAndStartsNothing) {
  const Refusal& refusal = GetParam();
  MinisignSigner other{0x77};
  const MinisignSigner& signer = refusal.otherKey ? other : release;
  // Made over the untouched installer, so in the tampered case the signature is genuine and only
  // the downloaded bytes disagree with it.
  const std::string signature =
      signer.sign(installer, releaseComment(refusal.signedVersion, "windows-x86_64"));
  server.answer("/files/setup.exe", {200, refusal.tampered ? installer + "!" : installer, {}, false});
  server.answer("/files/setup.zip", {200, installer, {}, false});
  // A plain HTTP address that is not loopback, which the exception in config() must not cover.
  server.answer("/elsewhere", {302, "", {"Location: http://updates.example.com/files/setup.exe"}, false});
  offer(refusal.platformKey, refusal.downloadPath, signature);

  const auto installed = install(checked());
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().rfind(refusal.expectedLead, 0), 0u) << installed.error();
  EXPECT_EQ(asked(refusal.downloadPath), refusal.downloadAsked);
  // For the redirect and the zip case the good installer must stay unrequested, so neither can
  // have fallen back to it.
  EXPECT_FALSE(asked("/files/setup.exe") && refusal.downloadPath != "/files/setup.exe");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    EXPECT_FALSE(entry.path().wstring().ends_with(L".arguments")) << "an installer ran";
}

// The first two cases expect the same message and differ in the last field: a foreign key is
// refused without a request, while changed bytes can only show once they have been downloaded.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsUpdateRefusal,
    ::testing::Values(Refusal{"KeyOfAnotherSigner", "windows-x86_64-nsis", "/files/setup.exe", true, "0.5.0",
                              false, kSignatureVerificationFailed, false},
                      Refusal{"TamperedDownload", "windows-x86_64-nsis", "/files/setup.exe", false, "0.5.0",
                              true, kSignatureVerificationFailed, true},
                      Refusal{"SignedVersionDiffers", "windows-x86_64-nsis", "/files/setup.exe", false,
                              "0.4.9", false, "The update was refused: the release offers version", false},
                      Refusal{"RedirectToAPlainHttpHost", "windows-x86_64-nsis", "/elsewhere", false, "0.5.0",
                              false,
                              std::string(kDownloadFailed) + "The update address must use a secure protocol",
                              true},
                      Refusal{"InstallerKindUnknown", "windows-x86_64", "/files/setup.zip", false, "0.5.0",
                              false, "The update's installer kind is not one this build can run", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsUpdateConfig, TheRunningHostOffersItselfWindowsInstallers) {
  const auto config = configuredUpdates("0.4.0", L"C:\\Program Files\\Tavrin\\Tavrin.exe");
  EXPECT_EQ(config.target.platform, "windows-x86_64");
  // The order is compared too, with nsis ahead of msi.
  EXPECT_EQ(config.target.installerKinds, (std::vector<std::string>{"nsis", "msi"}));
  EXPECT_EQ(config.executableName, "Tavrin.exe");
  EXPECT_TRUE(std::filesystem::is_directory(config.downloadFolder)) << config.downloadFolder;
}

TEST_F(WindowsUpdate, ACancelEndsATransferTheServerNeverAnswers) {
  server.answer("/release.json", {200, "", {}, true});
  std::atomic<bool> cancelled{false};
  std::thread quit([&] {
    // Gives the request time to reach the server, so that the cancel meets a transfer already
    // waiting for its answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancelled = true;
  });
  const auto fetched = fetchText(server.url("/release.json"), manifestLimits(true), cancelled);
  // Joined before the assertions, because a fatal one leaves the function and destroying a thread
  // that is still joinable ends the program.
  quit.join();
  ASSERT_FALSE(fetched.ok());
  // The exact text shows that the flag ended the wait and not a time limit.
  EXPECT_EQ(fetched.error(), kTransferCancelled);
}

TEST_F(WindowsUpdate, ADownloadThatStopsMidwayEndsAtTheStallLimit) {
  // Sends 1000 bytes but announces the installer's full size, then keeps the connection open, so
  // the client sees silence and not an early close.
  server.answer("/files/setup.exe", {200, installer.substr(0, 1000), {}, false, installer.size()});
  TransferLimits limits = downloadLimits(true);
  // Shortened to one second so the test need not sit through the usual limit.
  limits.stalledSeconds = 1;
  auto file = UpdateFile::createUnnamed(folder.path());
  ASSERT_TRUE(file.ok()) << file.error();
  std::uint64_t progressed = 0;
  const DownloadEvents events{[](std::optional<std::uint64_t>) {},
                              [&](std::size_t chunk) { progressed += chunk; }};
  const auto downloaded =
      downloadToFile(server.url("/files/setup.exe"), file.value(), limits, events, kNever);
  ASSERT_FALSE(downloaded.ok());
  EXPECT_EQ(downloaded.error(), "Timeout was reached");
  // The bytes that came before the silence were still passed on as progress.
  EXPECT_EQ(progressed, 1000u);
}

// Between the check and the installer's start nobody may change the file: once sealed, it cannot be
// opened for writing, renamed or removed while the host holds it.
TEST(WindowsUpdateFile, ASealedDownloadCanOnlyBeRead) {
  testing::TemporaryFolder folder;
  auto file = UpdateFile::createUnnamed(folder.path());
  ASSERT_TRUE(file.ok()) << file.error();
  ASSERT_TRUE(file.value().append("MZ stand-in", 11));
  ASSERT_TRUE(file.value().seal(L".exe").ok());
  // Taken after the seal, which gives the file the name with its extension that the attempts below
  // use.
  const auto path = file.value().path();
  EXPECT_EQ(path.extension(), L".exe");

  // This open shares reading, writing and deletion, so a refusal comes from the host's hold on the
  // file and not from the sharing asked for here.
  HANDLE writer =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  EXPECT_FALSE(::DeleteFileW(path.c_str()));
  EXPECT_FALSE(::MoveFileExW(path.c_str(), (path.wstring() + L".moved").c_str(), 0));

  unsigned char bytes[32] = {};
  const auto read = file.value().readAt(0, bytes, sizeof bytes);
  ASSERT_TRUE(read.has_value());
  // The buffer holds 32 bytes but the read reports 11, the length appended above, so only those
  // are compared.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), *read), "MZ stand-in");
}

TEST_F(WindowsUpdate, ATooLargeAnswerIsRefusedAsTooLarge) {
  // (1 << 20) + 1 is 1,048,577 bytes, a single byte over 1 MiB.
  server.answer("/release.json", {200, std::string((1 << 20) + 1, '{'), {}, false});
  const auto fetched = fetchText(server.url("/release.json"), manifestLimits(true), kNever);
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error(), kDownloadTooLarge);
}

}  // namespace
}  // namespace tavrin::host

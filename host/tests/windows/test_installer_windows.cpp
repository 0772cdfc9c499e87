#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "core/installer_command.h"
#include "platform/executable_path.h"
#include "platform/installer_start.h"
#include "temporary_folder.h"

namespace tavrin::host {
namespace {

std::filesystem::path fixture() {
  auto self = executablePath();
  return self ? self.value().parent_path() / "installer_fixture.exe"
              : std::filesystem::path("installer_fixture.exe");
}

// What the stand-in wrote, once it has; empty after ten seconds.
std::string argumentsWrittenBy(const std::filesystem::path& installer) {
  const auto report = std::filesystem::path(installer.wstring() + L".arguments");
  for (int i = 0; i < 200 && !std::filesystem::exists(report); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(report, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(WindowsUpdateInstaller, ChoosesTheQuietOptionsOfTheNamedKind) {
  const std::filesystem::path package = L"C:\\Users\\Zoë Q\\AppData\\Local\\Temp\\tavrin 0.4.0.msi";
  const std::filesystem::path system = L"C:\\Windows\\System32";
  auto nsis = installerCommand("nsis", L"C:\\t\\setup.exe", system);
  ASSERT_TRUE(nsis.ok());
  EXPECT_EQ(nsis.value().program, std::filesystem::path(L"C:\\t\\setup.exe"));
  EXPECT_EQ(nsis.value().arguments, (std::vector<std::string>{"/UPDATE", "/S"}));
  auto msi = installerCommand("msi", package, system);
  ASSERT_TRUE(msi.ok());
  EXPECT_EQ(msi.value().program, system / "msiexec.exe");
  // The package path is wide but the arguments are UTF-8, so "ë" has to arrive as the two bytes C3
  // AB.
  EXPECT_EQ(msi.value().arguments,
            (std::vector<std::string>{"/i", "C:\\Users\\Zo\xC3\xAB Q\\AppData\\Local\\Temp\\tavrin 0.4.0.msi",
                                      "/qn"}));
  EXPECT_FALSE(installerCommand("zip", package, system).ok());
}

TEST(WindowsUpdateInstaller, StartsTheInstallerWithEveryArgumentWhole) {
  testing::TemporaryFolder folder;
  // A folder name with blanks and a non-ASCII letter, as a user's temporary folder may have.
  const auto downloads = folder.path() / L"Update Files \u00e9";
  std::filesystem::create_directories(downloads);
  const auto installer = downloads / L"tavrin 0.4.0 setup.exe";
  std::filesystem::copy_file(fixture(), installer);

  auto command = installerCommand("nsis", installer, systemFolder());
  ASSERT_TRUE(command.ok());
  // The arguments a release might add are quoted whole too.
  command.value().arguments.push_back("/D=C:\\Program Files\\Tavrin \"new\"\\");
  ASSERT_TRUE(startInstaller(command.value()).ok());
  // The inner quotes and the final backslash are the hard part: unless doubled, a backslash before
  // the closing quote would escape it.
  EXPECT_EQ(argumentsWrittenBy(installer), "/UPDATE\n/S\n/D=C:\\Program Files\\Tavrin \"new\"\\\n");
}

TEST(WindowsUpdateInstaller, SaysWhenTheInstallerCannotBeStarted) {
  testing::TemporaryFolder folder;
  auto started = startInstaller({folder.path() / L"missing.exe", {"/S"}});
  ASSERT_FALSE(started.ok());
  // Finding the lead at position 0 makes this a prefix check; the text after it may vary.
  EXPECT_EQ(started.error().rfind("The update installer could not be started: ", 0), 0u) << started.error();
}

}  // namespace
}  // namespace tavrin::host

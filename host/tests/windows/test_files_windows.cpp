#include <gtest/gtest.h>

#include <windows.h>

#include "platform/files.h"
#include "platform/profile_folder.h"
#include "platform/windows/error_text.h"
#include "platform/windows/owner_only.h"
#include "platform/windows/unique_handle.h"
#include "temporary_folder.h"

namespace tavrin::host {
namespace {

using testing::accessOf;
using testing::kOwnerOnly;
using testing::readBytes;
using testing::TemporaryFolder;
using testing::writeBytes;

TEST(WindowsFiles, AnAtomicWriteLeavesTheFileToItsOwnerAlone) {
  TemporaryFolder folder;
  const auto file = folder.path() / "session.json";
  // A file anyone could read before is replaced by one only its owner can.
  writeBytes(file, "old");
  ASSERT_TRUE(writeFileAtomically(file, "{\"new\":true}"));
  EXPECT_EQ(readBytes(file), "{\"new\":true}");
  EXPECT_EQ(accessOf(file), kOwnerOnly);
}

// Wine reports access from the file's Unix mode, so the descriptor itself is checked here as well.
TEST(WindowsFiles, NewFilesGetAProtectedListWithTheCurrentUserAlone) {
  auto attributes = OwnerOnlyAttributes::make();
  ASSERT_TRUE(attributes.ok()) << attributes.error();
  auto* descriptor = static_cast<PSECURITY_DESCRIPTOR>(attributes.value().get()->lpSecurityDescriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "inherits from the folder";
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL acl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted));
  ASSERT_TRUE(present && acl != nullptr);
  ASSERT_EQ(acl->AceCount, 1);
  void* entry = nullptr;
  ASSERT_TRUE(::GetAce(acl, 0, &entry));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  auto user = currentUserSid();
  ASSERT_TRUE(user.ok());
  EXPECT_TRUE(::EqualSid(&allowed->SidStart, user.value().data()));
}

TEST(WindowsFiles, ClearsTemporariesAnEarlierCrashLeft) {
  TemporaryFolder folder;
  const auto file = folder.path() / ".env";
  writeBytes(folder.path() / "..env.tmp-abc123", "half");
  writeBytes(folder.path() / "..env.tmp-keep-me", "not ours");
  ASSERT_TRUE(writeFileAtomically(file, "TAVRIN_TOKEN=t\n"));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "..env.tmp-abc123"));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "..env.tmp-keep-me"));
}

TEST(WindowsFiles, MissingFilesReadAsAbsentAndRemoveAsDone) {
  TemporaryFolder folder;
  auto read = readFileIfPresent(folder.path() / "absent");
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read.value().has_value());
  EXPECT_FALSE(readWholeFile(folder.path() / "absent").ok());
  EXPECT_TRUE(removeFileIfPresent(folder.path() / "absent").ok());
  auto inMissingFolder = readFileIfPresent(folder.path() / "no-folder" / "absent");
  ASSERT_TRUE(inMissingFolder.ok());
  EXPECT_FALSE(inMissingFolder.value().has_value());
}

// The system names the same folder in the environment it gives every process; Documents, AppData or
// the public profile would all be folders too, so only the name itself tells them apart.
TEST(WindowsFiles, TheProfileFolderIsTheUsersKnownFolder) {
  auto profile = profileFolder();
  ASSERT_TRUE(profile.ok());
  wchar_t named[MAX_PATH * 4];
  const DWORD length = ::GetEnvironmentVariableW(L"USERPROFILE", named, std::size(named));
  ASSERT_GT(length, 0u);
  EXPECT_TRUE(std::filesystem::equivalent(profile.value(), std::filesystem::path(named)))
      << profile.value().string();
}

// How other programs commonly hold a file open while the host writes or removes it.
struct Holder {
  const char* name;
  DWORD sharing;
  bool writeLands;  // whether a new content can reach the file while it is held
};

class HeldFile : public ::testing::TestWithParam<Holder> {};

TEST_P(HeldFile, WritesAndRemovalsLandOrFailButNeverPretend) {
  TemporaryFolder folder;
  const auto file = folder.path() / "session.json";
  ASSERT_TRUE(writeFileAtomically(file, "{\"accessToken\":\"old\"}"));
  UniqueHandle held(::CreateFileW(file.c_str(), GENERIC_READ, GetParam().sharing, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held.valid()) << lastWindowsErrorText();

  const Status written = writeFileAtomically(file, "{\"accessToken\":\"new\"}");
  ASSERT_EQ(written.ok(), GetParam().writeLands) << (written ? "" : written.error());
  if (written) {
    EXPECT_EQ(readBytes(file), "{\"accessToken\":\"new\"}");
  }

  const Status removed = removeFileIfPresent(file);
  ASSERT_EQ(removed.ok(), GetParam().writeLands) << (removed ? "" : removed.error());
  // A holder that shares deletion keeps the file until it lets go; no later reader sees its content.
  held.reset();
  if (removed) {
    auto left = readFileIfPresent(file);
    ASSERT_TRUE(left.ok());
    EXPECT_EQ(left.value().value_or(""), "") << "the secret outlived its removal";
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_LE(names.size(), 1u) << "a temporary stayed behind";
}

INSTANTIATE_TEST_SUITE_P(
    Holders, HeldFile,
    ::testing::Values(Holder{"LikeAnEditorOrFopen", FILE_SHARE_READ | FILE_SHARE_WRITE, true},
                      Holder{"SharingEverything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             true},
                      Holder{"SharingOnlyReading", FILE_SHARE_READ, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrin::host

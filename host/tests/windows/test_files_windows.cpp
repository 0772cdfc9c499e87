#include <gtest/gtest.h>

#include <windows.h>

#include "platform/files.h"
#include "platform/profile_folder.h"
#include "platform/windows/owner_only.h"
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

TEST(WindowsFiles, TheProfileFolderIsTheUsersKnownFolder) {
  auto profile = profileFolder();
  ASSERT_TRUE(profile.ok());
  EXPECT_TRUE(std::filesystem::is_directory(profile.value())) << profile.value().string();
}

}  // namespace
}  // namespace tavrin::host

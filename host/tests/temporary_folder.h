// A fresh folder under the system's temporary folder, removed with everything in it at the end of
// the test. Tests use it as the user's profile folder, never the real home.
#pragma once

#ifdef _WIN32
#include <windows.h>
// aclapi.h needs windows.h first.
#include <aclapi.h>
#else
#include <stdlib.h>
#include <sys/stat.h>
#endif

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/profile_folder.h"
#ifdef _WIN32
#include "platform/windows/error_text.h"
#endif

namespace tavrin::host::testing {

class TemporaryFolder {
 public:
  TemporaryFolder() {
#ifdef _WIN32
    std::random_device source;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      auto candidate = std::filesystem::temp_directory_path() / ("tavrin-test-" + std::to_string(source()));
      if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("no temporary folder");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
#endif
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const {
    return path_;
  }
  FolderLookup lookup() const {
    return [path = path_] { return Result<std::filesystem::path>(path); };
  }

 private:
  std::filesystem::path path_;
};

inline void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline constexpr const char* kOwnerOnly = "owner only";

// kOwnerOnly when only the file's owner may read or write it, else a description of who else may.
inline std::string accessOf(const std::filesystem::path& path) {
#ifdef _WIN32
  // Every allowing entry is for the current user or the system account (which Wine lists for every
  // file); anyone else named means the file is open to them.
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
    return "unreadable security descriptor";
  }
  if (acl == nullptr) {
    ::LocalFree(descriptor);
    return "no access list: open to everyone";
  }
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  alignas(TOKEN_USER) unsigned char user[256];
  DWORD size = sizeof user;
  ::GetTokenInformation(token, TokenUser, user, size, &size);
  ::CloseHandle(token);
  unsigned char systemSid[SECURITY_MAX_SID_SIZE];
  size = sizeof systemSid;
  ::CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &size);
  std::string access = kOwnerOnly;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* entry = nullptr;
    ::GetAce(acl, i, &entry);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &allowed->SidStart;
    if (!::EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user)->User.Sid) && !::EqualSid(sid, systemSid)) {
      access = "also allows entry " + std::to_string(i);
    }
  }
  ::LocalFree(descriptor);
  return access;
#else
  struct stat info {};
  ::stat(path.c_str(), &info);
  const unsigned bits = info.st_mode & 0777;
  return bits == 0600 ? kOwnerOnly
                      : "mode " + std::to_string(bits >> 6) + std::to_string((bits >> 3) & 7) +
                            std::to_string(bits & 7);
#endif
}

// Whether this account can make symbolic links (Windows grants that to few accounts; Wine to none).
// Makes a symbolic link to a file. This toolchain's std::filesystem cannot on Windows, so the system's
// own call is used there (unprivileged, as in developer mode).
inline bool makeSymbolicLink(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
  return ::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) !=
         0;
#else
  std::error_code error;
  std::filesystem::create_symlink(target, link, error);
  return !error;
#endif
}

inline bool isSymbolicLink(const std::filesystem::path& path) {
#ifdef _WIN32
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  return std::filesystem::is_symlink(path);
#endif
}

// Some systems answer a link's creation with success and make nothing (Wine 8 does), so the link
// itself is looked for.
inline bool symbolicLinksWork() {
  static const bool work = [] {
    TemporaryFolder folder;
    return makeSymbolicLink("target", folder.path() / "link") && isSymbolicLink(folder.path() / "link");
  }();
  return work;
}

// The reason a read of a missing file fails with, in the system's words.
inline std::string missingFileReason() {
#ifdef _WIN32
  return windowsErrorText(ERROR_FILE_NOT_FOUND);
#else
  return "No such file or directory (os error 2)";
#endif
}

inline FolderLookup missingProfile() {
  return [] { return Result<std::filesystem::path>::failure(kNoHomeDirectory); };
}

}  // namespace tavrin::host::testing

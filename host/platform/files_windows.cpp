#include <windows.h>

#include <random>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/replacement_paths.h"
#include "platform/windows/error_text.h"
#include "platform/windows/owner_only.h"
#include "platform/windows/unique_handle.h"

namespace tavrin::host {
namespace {

bool meansMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::wstring randomSuffix() {
  static constexpr wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kLetters) - 2);
  std::wstring suffix;
  for (std::size_t i = 0; i < kTemporarySuffixLength; ++i) suffix.push_back(kLetters[pick(source)]);
  return suffix;
}

Status writeAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr))
      return Status::failure(lastWindowsErrorText());
    bytes.remove_prefix(written);
  }
  return succeeded();
}

// What another program's open handle answers a rename over, or a deletion of, its file: an editor or
// a C runtime's fopen shares reading and writing but not deletion. Virus scanners and indexers hold
// files the same way for a moment.
bool meansHeldOpen(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

constexpr int kHeldOpenAttempts = 10;
constexpr DWORD kHeldOpenPauseMs = 50;

// Tries the step a few times while another program holds the file, so a passing holder is waited out.
template <class Step>
bool retryWhileHeld(Step&& step) {
  for (int attempt = 1;; ++attempt) {
    if (step()) return true;
    if (!meansHeldOpen(::GetLastError()) || attempt == kHeldOpenAttempts) return false;
    ::Sleep(kHeldOpenPauseMs);
  }
}

// Writes the bytes into the existing file itself, for when another program's handle refuses a rename
// over it; its handle shares writing, so the new content is what it and everyone else reads next.
Status overwriteInPlace(const std::filesystem::path& path, std::string_view bytes) {
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return Status::failure(lastWindowsErrorText());
  Status done = writeAll(file.get(), bytes);
  if (done && (!::SetEndOfFile(file.get()) || !::FlushFileBuffers(file.get())))
    done = Status::failure(lastWindowsErrorText());
  return done;
}

}  // namespace

Result<std::optional<std::string>> readFileIfPresent(const std::filesystem::path& path) {
  using R = Result<std::optional<std::string>>;
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (meansMissing(error)) return R(std::nullopt);
    return R::failure(windowsErrorText(error));
  }
  std::string bytes;
  char chunk[16384];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr))
      return R::failure(lastWindowsErrorText());
    if (got == 0) break;
    bytes.append(chunk, got);
  }
  return R(std::move(bytes));
}

Result<std::string> readWholeFile(const std::filesystem::path& path) {
  auto read = readFileIfPresent(path);
  if (!read) return Result<std::string>::failure(read.error());
  if (!read.value()) return Result<std::string>::failure(windowsErrorText(ERROR_FILE_NOT_FOUND));
  return std::move(*read.value());
}

Status writeFileAtomically(const std::filesystem::path& link, std::string_view bytes) {
  auto place = prepareReplacement(link, windowsErrorText(ERROR_CANT_RESOLVE_FILENAME));
  if (!place) return Status::failure(place.error());
  const std::filesystem::path& path = place.value().file;
  const std::filesystem::path& folder = place.value().folder;

  auto ownerOnly = OwnerOnlyAttributes::make();
  if (!ownerOnly) return Status::failure(ownerOnly.error());
  std::filesystem::path temporary;
  UniqueHandle file;
  for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
    temporary = folder / (place.value().temporaryPrefix + randomSuffix());
    file.reset(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, ownerOnly.value().get(), CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() && ::GetLastError() != ERROR_FILE_EXISTS)
      return Status::failure(lastWindowsErrorText());
  }
  if (!file.valid()) return Status::failure(windowsErrorText(ERROR_FILE_EXISTS));

  Status done = writeAll(file.get(), bytes);
  if (done && !::FlushFileBuffers(file.get())) done = Status::failure(lastWindowsErrorText());
  file.reset();
  // The moved file keeps the temporary's owner-only access list; write-through makes the move itself
  // reach the disk before the call returns.
  if (done && !retryWhileHeld([&] {
        return ::MoveFileExW(temporary.c_str(), path.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
      })) {
    const DWORD refused = ::GetLastError();
    // Still held: the content goes into the file in place, which its holder's sharing allows.
    done =
        meansHeldOpen(refused) ? overwriteInPlace(path, bytes) : Status::failure(windowsErrorText(refused));
    ::DeleteFileW(temporary.c_str());
    return done;
  }
  if (!done) ::DeleteFileW(temporary.c_str());
  return done;
}

Status createFolders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Status::failure(osErrorText(error));
  return succeeded();
}

Status removeFileIfPresent(const std::filesystem::path& path) {
  if (retryWhileHeld([&] { return ::DeleteFileW(path.c_str()); })) return succeeded();
  const DWORD refused = ::GetLastError();
  if (meansMissing(refused)) return succeeded();
  // A holder that does not share deletion keeps the file, but not its content: what it held (a
  // session, a credential) must not outlive the removal, and an empty file reads as none.
  if (meansHeldOpen(refused)) return overwriteInPlace(path, {});
  return Status::failure(windowsErrorText(refused));
}

}  // namespace tavrin::host

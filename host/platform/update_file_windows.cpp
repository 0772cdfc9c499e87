/*
 * Keeps a downloaded update in a file whose open handle denies writing and deleting to others. A
 * file starts in createUnnamed under a name made from process id and counter, grows through
 * append, and is then sealed: flushed, closed, renamed and reopened for reading. openForReading
 * enters at that last state directly. The object owns its handle, kept as an integer, and path_
 * follows the file's current name.
 */
#include <windows.h>

#include <atomic>
#include <string>
#include <utility>

#include "platform/update_file.h"
#include "platform/windows/error_text.h"
#include "platform/windows/owner_only.h"

namespace tavrin::host {
namespace {

HANDLE asHandle(std::intptr_t native) {
  return reinterpret_cast<HANDLE>(native);
}

// Marks an object without a file. CreateFileW reports failure as INVALID_HANDLE_VALUE instead,
// which is checked before a handle is stored, so native_ is either open or this.
constexpr std::intptr_t kNone = 0;

// Earlier downloads whose installers have finished with them; one still in use stays.
void sweepEarlierDownloads(const std::filesystem::path& folder) {
  // A folder that cannot be opened gives an empty loop, so the download goes on without the sweep.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().wstring().starts_with(L"tavrin-update-")) ::DeleteFileW(entry.path().c_str());
  }
}

}  // namespace

Result<UpdateFile> UpdateFile::createUnnamed(const std::filesystem::path& folder) {
  using R = Result<UpdateFile>;
  auto ownerOnly = OwnerOnlyAttributes::make();
  if (!ownerOnly) return R::failure("The update could not be downloaded: " + ownerOnly.error());
  sweepEarlierDownloads(folder);
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto path = folder / (L"tavrin-update-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                std::to_wstring(++counter) + L".part");
    // Shared with nobody while it is written.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, ownerOnly.value().get(),
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return success(UpdateFile(reinterpret_cast<std::intptr_t>(file), path));
    // Only a taken name is worth another number; other errors would come back on each attempt.
    if (::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return R::failure("The update could not be downloaded: " + lastWindowsErrorText());
}

Result<UpdateFile> UpdateFile::openForReading(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Result<UpdateFile>::failure(lastWindowsErrorText());
  return success(UpdateFile(reinterpret_cast<std::intptr_t>(file), path));
}

UpdateFile::UpdateFile(UpdateFile&& other) noexcept
    : native_(std::exchange(other.native_, kNone)), path_(std::move(other.path_)) {}

UpdateFile& UpdateFile::operator=(UpdateFile&& other) noexcept {
  // Without this check a self-move would close the handle and then keep its dead value.
  if (this != &other) {
    if (native_ != kNone) ::CloseHandle(asHandle(native_));
    native_ = std::exchange(other.native_, kNone);
    path_ = std::move(other.path_);
  }
  return *this;
}

UpdateFile::~UpdateFile() {
  if (native_ != kNone) ::CloseHandle(asHandle(native_));
}

bool UpdateFile::append(const char* data, std::size_t length) {
  while (length > 0) {
    // WriteFile counts in 32 bits, so long data goes in pieces of at most 1 GiB: 2.5 GiB takes
    // writes of 1, 1 and 0.5.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
    DWORD written = 0;
    // A write that takes nothing counts as failure, or the loop would never end.
    if (!::WriteFile(asHandle(native_), data, piece, &written, nullptr) || written == 0) return false;
    data += written;
    length -= written;
  }
  return true;
}

std::optional<std::size_t> UpdateFile::readAt(std::uint64_t offset, unsigned char* buffer,
                                              std::size_t size) const {
  OVERLAPPED at{};
  // The offset travels in two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(asHandle(native_), buffer, wanted, &got, &at)) {
    // Reading at or past the end is an answer of zero bytes, kept apart from nullopt for a real
    // failure.
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return std::nullopt;
  }
  return got;
}

Status UpdateFile::seal(const std::wstring& extension) {
  auto sealed = path_;
  // Only the extension changes: tavrin-update-412-1.part with .exe becomes tavrin-update-412-1.exe
  // in the same folder.
  sealed.replace_extension(extension);
  if (!::FlushFileBuffers(asHandle(native_)))
    return Status::failure("The update could not be written: " + lastWindowsErrorText());
  // The handle that wrote the file goes, so that one sharing only reading can take its place.
  ::CloseHandle(asHandle(std::exchange(native_, kNone)));
  if (!::MoveFileExW(path_.c_str(), sealed.c_str(), MOVEFILE_REPLACE_EXISTING))
    return Status::failure("The update could not be written: " + lastWindowsErrorText());
  // Set only after the rename worked, so path_ still names the existing file when it fails.
  path_ = sealed;
  HANDLE file = ::CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return Status::failure("The update could not be opened: " + lastWindowsErrorText());
  native_ = reinterpret_cast<std::intptr_t>(file);
  return succeeded();
}

}  // namespace tavrin::host

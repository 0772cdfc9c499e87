#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/symbolic_link.h"
#include "platform/windows/error_text.h"
#include "platform/windows/unique_handle.h"

namespace tavrin::host {
namespace {

// The symbolic-link form of the reparse data FSCTL_GET_REPARSE_POINT answers (the SDK declares it only
// in the driver kit's headers). Name offsets and lengths are in bytes from `names`.
struct SymbolicLinkReparseData {
  ULONG tag;
  USHORT dataLength;
  USHORT reserved;
  USHORT substituteOffset;
  USHORT substituteLength;
  USHORT printOffset;
  USHORT printLength;
  ULONG flags;
  WCHAR names[1];
};
constexpr ULONG kRelativeLink = 1;  // SYMLINK_FLAG_RELATIVE

std::wstring nameAt(const SymbolicLinkReparseData& data, USHORT offset, USHORT length) {
  std::wstring name(length / sizeof(WCHAR), L'\0');
  std::memcpy(name.data(), reinterpret_cast<const std::byte*>(data.names) + offset, length);
  return name;
}

}  // namespace

// std::filesystem in this toolchain cannot read links, so the link's reparse data is read directly.
Result<std::optional<std::filesystem::path>> readSymbolicLink(const std::filesystem::path& path) {
  using R = Result<std::optional<std::filesystem::path>>;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return R(std::nullopt);
  UniqueHandle link(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!link.valid()) return R::failure(lastWindowsErrorText());
  std::vector<std::byte> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!::DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &got, nullptr)) {
    return R::failure(lastWindowsErrorText());
  }
  const auto& data = *reinterpret_cast<const SymbolicLinkReparseData*>(buffer.data());
  // Other reparse points (junctions, cloud placeholders) are files as far as a replacement goes.
  constexpr std::size_t kNamesStart = offsetof(SymbolicLinkReparseData, names);
  if (got < kNamesStart || data.tag != IO_REPARSE_TAG_SYMLINK) return R(std::nullopt);
  // The data length counts from the first name offset: the four name fields and the flags come first.
  constexpr std::size_t kFieldsBeforeNames =
      kNamesStart - offsetof(SymbolicLinkReparseData, substituteOffset);
  const std::size_t namesLength =
      data.dataLength >= kFieldsBeforeNames ? data.dataLength - kFieldsBeforeNames : 0;
  const auto fits = [&](USHORT offset, USHORT length) { return std::size_t(offset) + length <= namesLength; };
  if (kNamesStart + namesLength > got || !fits(data.printOffset, data.printLength) ||
      !fits(data.substituteOffset, data.substituteLength)) {
    return R::failure(windowsErrorText(ERROR_INVALID_REPARSE_DATA));
  }
  std::wstring target = nameAt(data, data.printOffset, data.printLength);
  if (target.empty()) {
    target = nameAt(data, data.substituteOffset, data.substituteLength);
    if ((data.flags & kRelativeLink) == 0 && target.starts_with(L"\\??\\")) target.erase(0, 4);
  }
  return R(std::filesystem::path(std::move(target)));
}

}  // namespace tavrin::host

// The downloaded update, held open from the download through the check to the install: an unnamed
// file where the system can make one, so nothing can swap it by name between the check and the install.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"

namespace tavrin::host {

class UpdateFile {
 public:
  // A new, empty file in `folder`, readable and writable by its owner only.
  static Result<UpdateFile> createUnnamed(const std::filesystem::path& folder);
  // An existing file, for reading only.
  static Result<UpdateFile> openForReading(const std::filesystem::path& path);

  UpdateFile(UpdateFile&& other) noexcept;
  UpdateFile& operator=(UpdateFile&& other) noexcept;
  UpdateFile(const UpdateFile&) = delete;
  UpdateFile& operator=(const UpdateFile&) = delete;
  ~UpdateFile();

  // Appends every byte; false when the system refused (the disk is full, among others).
  bool append(const char* data, std::size_t length);
  // Up to `size` bytes from `offset`: how many were read (0 at the end), or nullopt on a read error.
  std::optional<std::size_t> readAt(std::uint64_t offset, unsigned char* buffer, std::size_t size) const;
  // The system's own handle of the open file (a descriptor on Linux), for the installer.
  std::intptr_t native() const { return native_; }

#ifdef _WIN32
  // Windows starts an installer by its name, so there the file has one, in a folder of the user's own.
  const std::filesystem::path& path() const {
    return path_;
  }
  // Ends the writing: the file is renamed to end in `extension` (".exe", ".msi") and held open for
  // reading only, sharing nothing but reading, so what is checked next is what the installer runs.
  Status seal(const std::wstring& extension);
#endif

 private:
  explicit UpdateFile(std::intptr_t native) : native_(native) {}
  std::intptr_t native_;
#ifdef _WIN32
  UpdateFile(std::intptr_t native, std::filesystem::path path) : native_(native), path_(std::move(path)) {}
  std::filesystem::path path_;
#endif
};

}  // namespace tavrin::host

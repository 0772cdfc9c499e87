#include <windows.h>
// shlobj.h needs windows.h first.
#include <shlobj.h>

#include "platform/profile_folder.h"

namespace tavrin::host {

// The profile known folder (C:\Users\name); every host file lives under it as on Linux under $HOME.
Result<std::filesystem::path> profileFolder() {
  PWSTR folder = nullptr;
  const HRESULT found = ::SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &folder);
  Result<std::filesystem::path> result = Result<std::filesystem::path>::failure(kNoHomeDirectory);
  if (SUCCEEDED(found) && folder != nullptr && *folder != L'\0')
    result = success(std::filesystem::path(folder));
  ::CoTaskMemFree(folder);
  return result;
}

}  // namespace tavrin::host

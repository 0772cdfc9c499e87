// The session file and the stored access token under the user's profile folder.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/profile_folder.h"
#include "platform/result.h"

namespace tavrin::host {

inline constexpr const char* kSessionLockPoisoned = "Session file lock was poisoned";
inline constexpr const char* kNotUtf8Text = "the file is not valid UTF-8 text";

// The four session commands. One store per process (the dispatcher keeps it) serialises them, so a
// compare-and-swap never interleaves with a write or a delete. The stored text is opaque: only
// replaceSession looks inside, at the accessToken member.
class SessionStore {
 public:
  explicit SessionStore(FolderLookup profile) : profile_(std::move(profile)) {}

  // The file's text exactly as stored; a missing or non-UTF-8 file is a failure.
  Result<std::string> readSession();
  Status storeSession(std::string_view json);
  // Writes `json` only when the stored record's accessToken string equals `expectedAccessToken`;
  // false (nothing written) when there is no file or no such string member.
  Result<bool> replaceSession(std::string_view expectedAccessToken, std::string_view json);
  // A missing file counts as cleared.
  Status clearSession();

 private:
  // Runs `work` under the lock. An exception escaping `work` marks the lock broken for good: the
  // file may be half-handled, so every later command refuses with kSessionLockPoisoned.
  template <class Work>
  auto underLock(Work&& work) -> decltype(work());

  Result<std::filesystem::path> sessionFilePath() const;
  Status writeSessionFile(std::string_view json) const;

  FolderLookup profile_;
  std::mutex lock_;
  bool poisoned_ = false;
};

// The access token other tools of the product leave in .tavrin/auth-token (or, from older
// versions, .ostrel/auth-token), trimmed of white space. Takes no lock.
Result<std::string> readAuthToken(const FolderLookup& profile);

}  // namespace tavrin::host

/*
 * Reads, writes, conditionally replaces and deletes one session file under the profile folder. The
 * four commands each pass a lambda to underLock, which serialises them and refuses to run more
 * once an exception has escaped. Expected failures travel as Result or Status values, so an
 * escaping exception means something unforeseen. The auth token reader stands apart and shares
 * just the UTF-8 file reader.
 */
#include "core/session_store.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "platform/files.h"

namespace tavrin::host {
namespace {

namespace fs = std::filesystem;

class PoisonOnUnwind {
 public:
  // The count is compared with its starting value, not with zero, so a store used while some other
  // exception is already unwinding is not marked broken when its work ends normally.
  explicit PoisonOnUnwind(bool& poisoned) : poisoned_(poisoned), pending_(std::uncaught_exceptions()) {}
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > pending_) poisoned_ = true;
  }
  PoisonOnUnwind(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;

 private:
  bool& poisoned_;
  int pending_;
};

Result<std::string> readUtf8File(const fs::path& path) {
  auto bytes = readWholeFile(path);
  if (bytes && !isValidUtf8(bytes.value())) return Result<std::string>::failure(kNotUtf8Text);
  return bytes;
}

}  // namespace

template <class Work>
auto SessionStore::underLock(Work&& work) -> decltype(work()) {
  std::lock_guard guard(lock_);
  if (poisoned_) return decltype(work())::failure(kSessionLockPoisoned);
  // Built after the guard and so destroyed before it: the flag is set while the mutex is still
  // held.
  PoisonOnUnwind mark(poisoned_);
  return work();
}

Result<fs::path> SessionStore::sessionFilePath() const {
  auto profile = profile_();
  if (!profile) return profile;
  return success(profile.value() / ".tavrin" / "session.json");
}

// Takes no lock itself; callers must hold it. replaceSession uses this rather than storeSession
// because locking a std::mutex twice on one thread is undefined behaviour.
Status SessionStore::writeSessionFile(std::string_view json) const {
  auto path = sessionFilePath();
  if (!path) return Status::failure(path.error());
  if (auto made = createFolders(path.value().parent_path()); !made) return made;
  return writeFileAtomically(path.value(), json);
}

Result<std::string> SessionStore::readSession() {
  return underLock([&]() -> Result<std::string> {
    auto path = sessionFilePath();
    if (!path) return Result<std::string>::failure(path.error());
    return readUtf8File(path.value());
  });
}

Status SessionStore::storeSession(std::string_view json) {
  return underLock([&] { return writeSessionFile(json); });
}

Result<bool> SessionStore::replaceSession(std::string_view expectedAccessToken, std::string_view json) {
  return underLock([&]() -> Result<bool> {
    auto path = sessionFilePath();
    if (!path) return Result<bool>::failure(path.error());
    auto stored = readFileIfPresent(path.value());
    if (!stored) return Result<bool>::failure(stored.error());
    if (!stored.value()) return success(false);
    const std::string& text = *stored.value();
    if (!isValidUtf8(text)) return Result<bool>::failure(kNotUtf8Text);

    // Whatever the parser throws (a syntax error, a number out of range such as 1e999, a nesting too
    // deep for memory) is the file's content speaking: an answer, never a fault that breaks the lock.
    nlohmann::json record;
    try {
      record = nlohmann::json::parse(text);
    } catch (const std::exception& error) {
      return Result<bool>::failure(error.what());
    }
    // end() stands for both a non-object record and a missing member. The string test must come
    // before get_ref, which throws on another type and would poison the lock.
    auto member = record.is_object() ? record.find("accessToken") : record.end();
    if (member == record.end() || !member->is_string() ||
        member->get_ref<const std::string&>() != expectedAccessToken) {
      return success(false);
    }
    if (auto written = writeSessionFile(json); !written) return Result<bool>::failure(written.error());
    return success(true);
  });
}

Status SessionStore::clearSession() {
  return underLock([&]() -> Status {
    auto path = sessionFilePath();
    if (!path) return Status::failure(path.error());
    return removeFileIfPresent(path.value());
  });
}

Result<std::string> readAuthToken(const FolderLookup& profile) {
  auto folder = profile();
  if (!folder) return Result<std::string>::failure(folder.error());
  fs::path first = folder.value() / ".tavrin" / "auth-token";
  fs::path second = folder.value() / ".ostrel" / "auth-token";
  // Whatever stops the first file from being read, bad UTF-8 included, leads to the second. If
  // both fail, the message names both paths and gives the second one's reason.
  if (auto text = readUtf8File(first)) return success(std::string(trimWhiteSpace(text.value())));
  auto text = readUtf8File(second);
  if (text) return success(std::string(trimWhiteSpace(text.value())));
  return Result<std::string>::failure("Failed to read auth token from " + first.string() + " or " +
                                      second.string() + ": " + text.error());
}

}  // namespace tavrin::host

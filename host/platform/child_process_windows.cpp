/*
 * Runs one program to its end with no input and captures what it writes to standard output and
 * standard error separately. runChildProcess prepares the pipes, the list of inheritable handles,
 * the command line and the environment before the start, so a failure up to then leaves no child
 * behind. Afterwards one thread per pipe fills the output strings while the caller's thread
 * watches for the child's exit or a stop request. Both threads are joined before the result is
 * returned, because they write straight into it.
 */
#include <windows.h>

#include <algorithm>
#include <thread>

#include "platform/child_process.h"
#include "platform/command_line.h"
#include "platform/windows/error_text.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"

namespace tavrin::host {
namespace {

using Output = Result<ChildProcessOutput>;

struct Pipe {
  UniqueHandle read;
  UniqueHandle write;  // inherited by the child
};

Result<Pipe> openPipe() {
  // CreatePipe gives both ends these attributes, which is why the read end has its inherit flag
  // cleared afterwards.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &inheritable, 0)) return Result<Pipe>::failure(lastWindowsErrorText());
  Pipe pipe{UniqueHandle(read), UniqueHandle(write)};
  // Only the child's end is inherited; our own end must not keep the pipe open in the child.
  ::SetHandleInformation(pipe.read.get(), HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

// Matches a whole name, not a prefix: "Path" matches "PATH=C:\bin" because entry[4] is '=', but
// not "PATHEXT=.COM", where entry[4] is 'E'. The size check comes first so that the index stays in
// range.
bool sameName(std::wstring_view entry, std::wstring_view name) {
  return entry.size() > name.size() && entry[name.size()] == L'=' &&
         ::CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(),
                                static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

// The inherited environment with the added variables in place of any of the same name (names are
// case-insensitive on Windows), as the double-NUL-terminated block CreateProcessW takes.
std::wstring environmentBlock(const ChildProcessRequest& request) {
  std::vector<std::wstring> entries;
  if (wchar_t* inherited = ::GetEnvironmentStringsW()) {
    // Each entry ends in a NUL and an empty entry ends the block, so the step is the entry's
    // length plus one.
    for (const wchar_t* entry = inherited; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      std::wstring_view text(entry);
      const bool replaced =
          std::any_of(request.addedEnvironment.begin(), request.addedEnvironment.end(),
                      [&](const auto& added) { return sameName(text, widen(added.first)); });
      if (!replaced) entries.emplace_back(text);
    }
    ::FreeEnvironmentStringsW(inherited);
  }
  for (const auto& [name, value] : request.addedEnvironment) entries.push_back(widen(name + "=" + value));
  std::wstring block;
  // "A=1" and "B=2" become A=1, NUL, B=2, NUL, and the NUL added after the loop closes the block.
  for (const std::wstring& entry : entries) block += entry + L'\0';
  block += L'\0';
  return block;
}

// Reads the pipe to its end on its own thread, so a child filling one pipe never waits on the other.
std::thread drainInto(HANDLE pipe, std::string& sink) {
  // The thread holds a bare handle and a reference, so the caller must keep both the pipe and the
  // string alive, and leave the string alone, until it joins.
  return std::thread([pipe, &sink] {
    char chunk[65536];
    DWORD got = 0;
    while (::ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) sink.append(chunk, got);
  });
}

// The attribute list naming the only handles the child inherits.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    // The first call has no list to fill; it fails by design and only reports the size to
    // allocate.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    ready_ = ::InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
             ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~InheritedHandles() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  // A copy's list_ would still point into the storage_ of the object it was copied from.
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  bool ready() const { return ready_; }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  // The attribute list refers to this array instead of copying it, so it must live as long as the
  // list does.
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ready_ = false;
};

}  // namespace

// A child that ran counts as success whatever its exit code; failure means that it could not be
// set up, started or waited for.
Output runChildProcess(const ChildProcessRequest& request) {
  auto outPipe = openPipe();
  if (!outPipe) return Output::failure(outPipe.error());
  auto errPipe = openPipe();
  if (!errPipe) return Output::failure(errPipe.error());
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Reading NUL gives the child an immediate end of input. The handle must be inheritable to be
  // allowed in the list below.
  UniqueHandle empty(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, 0, nullptr));
  if (!empty.valid()) return Output::failure(lastWindowsErrorText());

  // Without this list the child would also receive other inheritable handles of this process, such
  // as the write ends of a run in progress on another thread, and that run's reads would not end
  // while this child lived.
  InheritedHandles inherited({empty.get(), outPipe.value().write.get(), errPipe.value().write.get()});
  if (!inherited.ready()) return Output::failure(lastWindowsErrorText());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = empty.get();
  startup.StartupInfo.hStdOutput = outPipe.value().write.get();
  startup.StartupInfo.hStdError = errPipe.value().write.get();
  startup.lpAttributeList = inherited.list();

  // CreateProcessW may write into the command line buffer, so this string must not be const.
  std::wstring commandLine = widen(windowsCommandLine(narrow(request.program.native()), request.arguments));
  std::wstring environment = environmentBlock(request);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(request.program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                        environment.data(), nullptr, &startup.StartupInfo, &started)) {
    return Output::failure(lastWindowsErrorText());
  }
  UniqueHandle process(started.hProcess);
  UniqueHandle thread(started.hThread);
  // Only the child keeps the write ends, so the reads below end when it exits.
  outPipe.value().write.reset();
  errPipe.value().write.reset();
  empty.reset();

  ChildProcessOutput output;
  std::thread errors = drainInto(errPipe.value().read.get(), output.standardError);
  std::thread outputs = drainInto(outPipe.value().read.get(), output.standardOutput);
  if (request.stop != nullptr && request.stop->valid()) {
    const HANDLE watched[2]{process.get(), reinterpret_cast<HANDLE>(request.stop->waitable())};
    // When both handles are signalled the lowest index is returned, so a child that has already
    // exited is not reported as stopped. After a stop the code still goes on to collect the output
    // written so far.
    if (::WaitForMultipleObjects(2, watched, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
      ::TerminateProcess(process.get(), 1);
      output.stopped = true;
    }
  }
  outputs.join();
  errors.join();

  DWORD exitCode = 0;
  // The pipes can close before the process ends, so the exit code is read only after this wait.
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(process.get(), &exitCode)) {
    return Output::failure(lastWindowsErrorText());
  }
  // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
  output.exitCode = static_cast<int>(exitCode);
  return output;
}

}  // namespace tavrin::host

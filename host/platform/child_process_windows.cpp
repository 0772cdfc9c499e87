#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>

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
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &inheritable, 0)) return Result<Pipe>::failure(lastWindowsErrorText());
  Pipe pipe{UniqueHandle(read), UniqueHandle(write)};
  // Only the child's end is inherited; our own end must not keep the pipe open in the child.
  ::SetHandleInformation(pipe.read.get(), HANDLE_FLAG_INHERIT, 0);
  return success(std::move(pipe));
}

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
  for (const std::wstring& entry : entries) block += entry + L'\0';
  block += L'\0';
  return block;
}

// Takes what the pipe holds now without waiting, and answers how much that was; the pipe is closed
// once it has ended (every writer closed it). One thread reads both pipes this way, so a program that
// fills one while the other is idle never stalls, and the run can end at the program's exit while a
// helper it started still holds them.
std::size_t readAvailable(UniqueHandle& pipe, std::string& sink) {
  char chunk[65536];
  std::size_t total = 0;
  while (pipe.valid()) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &available, nullptr)) {
      pipe.reset();
      break;
    }
    if (available == 0) break;
    DWORD got = 0;
    if (!::ReadFile(pipe.get(), chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr)) {
      pipe.reset();
      break;
    }
    sink.append(chunk, got);
    total += got;
  }
  return total;
}

// A job holding the program and what it starts, so a stop or a time limit ends them together. Closing
// the job's handle leaves them running: a helper the program started on purpose outlives the run.
UniqueHandle jobFor(HANDLE process) {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (job.valid() && !::AssignProcessToJobObject(job.get(), process)) job.reset();
  return job;
}

// Exit codes from 0xC0000000 up are the exception statuses a crashed program ends with.
bool isCrashStatus(DWORD exitCode) {
  return (exitCode & 0xC0000000u) == 0xC0000000u;
}

// How often a run whose streams are quiet looks at them again.
constexpr DWORD kCheckEveryMs = 10;

// The attribute list naming the only handles the child inherits.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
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
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  bool ready() const { return ready_; }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ready_ = false;
};

}  // namespace

Output runChildProcess(const ChildProcessRequest& request) {
  auto outPipe = openPipe();
  if (!outPipe) return Output::failure(outPipe.error());
  auto errPipe = openPipe();
  if (!errPipe) return Output::failure(errPipe.error());
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle empty(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, 0, nullptr));
  if (!empty.valid()) return Output::failure(lastWindowsErrorText());

  InheritedHandles inherited({empty.get(), outPipe.value().write.get(), errPipe.value().write.get()});
  if (!inherited.ready()) return Output::failure(lastWindowsErrorText());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = empty.get();
  startup.StartupInfo.hStdOutput = outPipe.value().write.get();
  startup.StartupInfo.hStdError = errPipe.value().write.get();
  startup.lpAttributeList = inherited.list();

  std::wstring commandLine = widen(windowsCommandLine(narrow(request.program.native()), request.arguments));
  std::wstring environment = environmentBlock(request);
  PROCESS_INFORMATION started{};
  // A run that may be stopped or timed out starts suspended, so it is in its job before it can start
  // anything.
  const bool inJob = request.stop != nullptr || request.timeLimit.has_value();
  if (!::CreateProcessW(request.program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                            (inJob ? CREATE_SUSPENDED : 0),
                        environment.data(), nullptr, &startup.StartupInfo, &started)) {
    return Output::failure(lastWindowsErrorText());
  }
  UniqueHandle process(started.hProcess);
  UniqueHandle thread(started.hThread);
  UniqueHandle job = inJob ? jobFor(process.get()) : UniqueHandle();
  if (inJob && ::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const std::string reason = lastWindowsErrorText();
    ::TerminateProcess(process.get(), 1);
    return Output::failure(reason);
  }
  // Only the child (and what it starts) keeps the write ends.
  outPipe.value().write.reset();
  errPipe.value().write.reset();
  empty.reset();

  ChildProcessOutput output;
  using Clock = std::chrono::steady_clock;
  const auto deadline = request.timeLimit ? std::optional(Clock::now() + *request.timeLimit) : std::nullopt;
  const bool watchStop = request.stop != nullptr && request.stop->valid();
  bool killed = false;
  const auto killAll = [&] {
    killed = true;
    if (job.valid()) ::TerminateJobObject(job.get(), 1);
    ::TerminateProcess(process.get(), 1);
  };
  std::optional<Clock::time_point> streamsCloseBy;
  UniqueHandle& out = outPipe.value().read;
  UniqueHandle& err = errPipe.value().read;
  for (;;) {
    const std::size_t got =
        readAvailable(out, output.standardOutput) + readAvailable(err, output.standardError);
    const bool streamsOpen = out.valid() || err.valid();
    if (streamsCloseBy && (!streamsOpen || Clock::now() >= *streamsCloseBy)) break;
    if (!streamsCloseBy && !killed && deadline && Clock::now() >= *deadline) {
      output.timedOut = true;
      killAll();
    }
    HANDLE watched[2]{process.get(),
                      watchStop ? reinterpret_cast<HANDLE>(request.stop->waitable()) : nullptr};
    const DWORD count = watchStop && !killed ? 2 : 1;
    // While output flows, the loop goes straight back to reading it.
    const DWORD pause = got > 0 ? 0 : kCheckEveryMs;
    if (streamsCloseBy) {
      if (pause > 0) ::Sleep(pause);
      continue;
    }
    const DWORD woke = ::WaitForMultipleObjects(count, watched, FALSE, pause);
    if (woke == WAIT_FAILED) {
      const std::string reason = lastWindowsErrorText();
      killAll();
      return Output::failure(reason);
    }
    if (woke == WAIT_OBJECT_0) {
      streamsCloseBy = Clock::now() + kOutputAfterExit;
    } else if (woke == WAIT_OBJECT_0 + 1) {
      output.stopped = true;
      killAll();
    }
  }

  DWORD exitCode = 0;
  if (!::GetExitCodeProcess(process.get(), &exitCode)) return Output::failure(lastWindowsErrorText());
  output.exitCode = static_cast<int>(exitCode);
  if (isCrashStatus(exitCode) && !killed) output.crashStatus = exitCode;
  return success(std::move(output));
}

}  // namespace tavrin::host

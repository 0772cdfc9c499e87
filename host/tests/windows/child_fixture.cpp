// The program the Windows process tests start:
//   child_fixture args ...       writes each argument between [ and ] on a line of its own
//   child_fixture flood <MiB>    writes that much to standard output and standard error, interleaved
//   child_fixture exit <code>    exits with the code
//   child_fixture env <name>     writes the variable's value
//   child_fixture stdin          writes how many bytes standard input held
//   child_fixture console        writes whether it has a console, and whether that console has a window
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "fixture_text.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) std::printf("[%s]\n", utf8(argv[i]).c_str());
    return 0;
  }
  if (mode == L"flood" && argc == 3) {
    const std::string block(64 * 1024, 'x');
    const long blocks = std::wcstol(argv[2], nullptr, 10) * 16;
    for (long i = 0; i < blocks; ++i) {
      std::fwrite(block.data(), 1, block.size(), stdout);
      std::fwrite(block.data(), 1, block.size(), stderr);
    }
    return 0;
  }
  if (mode == L"exit" && argc == 3) return static_cast<int>(std::wcstol(argv[2], nullptr, 10));
  if (mode == L"env" && argc == 3) {
    const wchar_t* value = ::_wgetenv(argv[2]);
    std::printf("%s", value != nullptr ? utf8(value).c_str() : "<unset>");
    return 0;
  }
  if (mode == L"stdin") {
    std::size_t total = 0;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0;) total += got;
    std::printf("%zu", total);
    return 0;
  }
  if (mode == L"console") {
    // Standard output is a pipe, so the console is looked for by its own name.
    HANDLE console =
        ::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool hasConsole = console != INVALID_HANDLE_VALUE;
    if (hasConsole) ::CloseHandle(console);
    std::printf("console=%d window=%d", hasConsole ? 1 : 0, ::GetConsoleWindow() != nullptr ? 1 : 0);
    return 0;
  }
  return 2;
}

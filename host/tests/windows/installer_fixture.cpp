// A stand-in for an update installer: it writes each argument it was started with, one a line, to
// the file beside itself named like it with ".arguments" added, then ends. The installer tests copy
// it where a download would be and start it as the update would.
#include <windows.h>

#include <cstdio>
#include <string>

#include "fixture_text.h"

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  const std::wstring report = std::wstring(self, length) + L".arguments";
  const std::wstring partial = report + L".part";
  FILE* out = _wfopen(partial.c_str(), L"wb");
  if (!out) return 3;
  for (int i = 1; i < argc; ++i) std::fprintf(out, "%s\n", utf8(argv[i]).c_str());
  std::fclose(out);
  // Whole or not at all: the test waits for the name.
  return ::MoveFileExW(partial.c_str(), report.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}

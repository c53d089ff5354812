// Stands in for icacls.exe in the installer's test, where Wine's own changes no rights: appends
// its command line to the file named by QELT5_ICACLS_LOG (UTF-8, one line a call), with
// " [loaderQelt5.exe there]" when the folder it was given already held the window's program.
#include <windows.h>

#include <string>

#include "platform/file.h"

int wmain(int argc, wchar_t** argv) {
  wchar_t log[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"QELT5_ICACLS_LOG", log, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  std::string line = Utf8OfWide(GetCommandLineW());
  if (argc > 1 && GetFileAttributesW((std::wstring(argv[1]) + L"\\loaderQelt5.exe").c_str()) != INVALID_FILE_ATTRIBUTES) {
    line += " [loaderQelt5.exe there]";
  }
  line += "\n";
  const HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  return 0;
}

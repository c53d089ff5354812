// The running program's own folder, from the module's file name, and its arguments as Windows
// gives them (UTF-16), both in UTF-8.
#include "platform/program_dir.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/file.h"
#include "platform/win32/system_library.h"

std::string GetExecutableDir() {
  // Room for the longest path Windows has (32767 characters); a full buffer means it was cut.
  std::wstring exe(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  std::error_code error;
  if (length == 0 || length >= exe.size()) return Utf8OfPath(std::filesystem::current_path(error));
  exe.resize(length);
  return Utf8OfPath(std::filesystem::path(exe).parent_path());
}

void LoadSystemLibrariesOnly() {
  // Every DLL loaded from here on, and every DLL those load, comes from the system folder: never
  // from the program's folder, the working directory or the PATH, where anyone may have put one.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  using SplitCommandLine = LPWSTR*(WINAPI*)(LPCWSTR, int*);
  static const auto split = SystemFunction<SplitCommandLine>(L"shell32.dll", "CommandLineToArgvW");
  int count = 0;
  LPWSTR* words = split != nullptr ? split(GetCommandLineW(), &count) : nullptr;
  if (words == nullptr) return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Utf8OfWide(words[i]));
  LocalFree(words);
  return arguments;
}

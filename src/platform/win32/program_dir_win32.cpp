// The running program's own folder, from the module's file name, and its arguments as Windows
// gives them (UTF-16), both in UTF-8.
#include "platform/utility.h"

#include <malloc.h>

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/file.h"

std::string GetExecutableDir() {
  // Room for the longest path Windows has (32767 characters); a full buffer means it was cut.
  std::wstring exe(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  std::error_code error;
  if (length == 0 || length >= exe.size()) return Utf8OfPath(std::filesystem::current_path(error));
  exe.resize(length);
  return Utf8OfPath(std::filesystem::path(exe).parent_path());
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Utf8OfWide(words[i]));
  LocalFree(words);
  return arguments;
}

// The Windows heap gives blocks this large pages of their own (VirtualAlloc), freed with them.
void ReturnLargeBuffersWhenFreed() {}

void ReturnFreedMemory() { _heapmin(); }

// The running program's own folder, from the module's file name.
#include "platform/utility.h"

#include <windows.h>

#include <filesystem>
#include <string>

std::string GetExecutableDir() {
  // Room for the longest path Windows has (32767 characters); a full buffer means it was cut.
  std::wstring exe(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  std::error_code error;
  // A name the narrow code page cannot hold makes the conversion throw; none may leave here.
  try {
    if (length == 0 || length >= exe.size()) return std::filesystem::current_path(error).string();
    exe.resize(length);
    return std::filesystem::path(exe).parent_path().string();
  } catch (const std::exception&) {
    return ".";
  }
}

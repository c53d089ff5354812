// The user's settings folder on Windows (the roaming application data), and folder checks by
// UTF-16 path.
#include "platform/config_dir.h"

#include <windows.h>
#include <shlobj.h>

#include <filesystem>
#include <string>

#include "platform/file.h"

std::string UserConfigDir() {
  wchar_t* root = nullptr;
  std::string dir;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &root))) dir = Utf8OfWide(root);
  CoTaskMemFree(root);
  if (dir.empty()) {
    // No known folder (a stripped-down system): the environment says where it is.
    wchar_t fallback[MAX_PATH * 4] = {};
    const DWORD length = GetEnvironmentVariableW(L"APPDATA", fallback, MAX_PATH * 4);
    if (length > 0 && length < MAX_PATH * 4) dir = Utf8OfWide(fallback);
  }
  return dir + "\\qelt5-loader";
}

bool IsWritableDirectory(const std::string& dir) {
  const std::wstring wide = WideOfUtf8(dir);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (dir.empty() || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
  // Windows' read-only attribute says nothing about who may write a folder (Program Files): a
  // file made and removed again is the only sure answer.
  const std::wstring probe = wide + L"\\qelt5-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(GetTickCount64()) + L".tmp";
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

int MakeDirectory(const std::string& dir) {
  std::error_code error;
  const std::filesystem::path path = PathFromUtf8(dir);
  std::filesystem::create_directories(path, error);
  return std::filesystem::is_directory(path, error) ? 0 : -1;
}

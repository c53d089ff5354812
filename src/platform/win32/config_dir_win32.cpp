// The user's settings folder on Windows (the roaming application data), and folder checks by
// UTF-16 path.
#include "platform/config_dir.h"

#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "platform/win32/known_folder.h"

namespace {

// Whether `dir` is `folder` or lies inside it, as Windows compares names (letter case ignored).
bool Inside(const std::wstring& dir, std::wstring folder) {
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  if (folder.empty() || dir.size() < folder.size()) return false;
  if (CompareStringOrdinal(dir.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                           static_cast<int>(folder.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  return dir.size() == folder.size() || dir[folder.size()] == L'\\';
}

// The folder the installer put the programs in (its uninstall entry's InstallLocation: under
// HKEY_LOCAL_MACHINE for everyone, HKEY_CURRENT_USER for this user alone), "" when none is installed.
std::wstring InstallLocation(HKEY root) {
  wchar_t folder[MAX_PATH * 4] = {};
  DWORD size = sizeof folder;
  if (RegGetValueW(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\qelt5-loader",
                   L"InstallLocation", RRF_RT_REG_SZ, nullptr, folder, &size) != ERROR_SUCCESS) {
    return L"";
  }
  return folder;
}

}  // namespace

// A program under Program Files, under the user's own programs folder (%LOCALAPPDATA%\Programs,
// where a per-user install goes), or in the folder an install chose (its uninstall entry's
// InstallLocation: C:\QELT5 for everyone, which only administrators may change, or the user's own
// /D= folder), is an installed one, even where this process may write there (always for a per-user
// install; run as administrator, or under Wine, for the others): its settings are the user's.
// Anywhere else it keeps them beside it while it may write there.
bool IsInstalledProgram(const std::string& programDir, const std::string&) {
  const std::wstring wide = WideOfUtf8(AbsoluteUtf8Path(programDir));
  if (wide.empty()) return false;
  for (REFKNOWNFOLDERID id : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86, FOLDERID_UserProgramFiles}) {
    if (Inside(wide, KnownFolder(id))) return true;
  }
  // Where the system names no user's programs folder, the installer falls back to this one.
  const std::wstring localAppData = KnownFolder(FOLDERID_LocalAppData);
  if (!localAppData.empty() && Inside(wide, localAppData + L"\\Programs")) return true;
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    const std::wstring installed = InstallLocation(root);
    if (!installed.empty() && Inside(wide, WideOfUtf8(AbsoluteUtf8Path(Utf8OfWide(installed))))) return true;
  }
  return false;
}

std::string UserConfigDir() { return LoaderFolderIn(FOLDERID_RoamingAppData, L"APPDATA"); }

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

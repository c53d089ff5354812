// The folders Windows names itself (known folders): the user's settings and state folders, and the
// programs folders (Program Files, the user's own), for the window's settings and both programs'
// history.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "platform/file.h"
#include "platform/win32/system_library.h"

// The known folder `id`, "" when the system has none.
inline std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  using GetKnownFolderPath = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
  static const auto get = SystemFunction<GetKnownFolderPath>(L"shell32.dll", "SHGetKnownFolderPath");
  wchar_t* path = nullptr;
  std::wstring folder;
  if (get != nullptr && SUCCEEDED(get(id, KF_FLAG_DEFAULT, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}

// The loader's own folder inside the known folder `id`, as UTF-8. A stripped-down system with no
// such known folder still has the environment's `variable` say where it is.
inline std::string LoaderFolderIn(REFKNOWNFOLDERID id, const wchar_t* variable) {
  std::wstring dir = KnownFolder(id);
  if (dir.empty()) {
    wchar_t fallback[MAX_PATH * 4] = {};
    const DWORD length = GetEnvironmentVariableW(variable, fallback, MAX_PATH * 4);
    if (length > 0 && length < MAX_PATH * 4) dir.assign(fallback, length);
  }
  return Utf8OfWide(dir) + "\\qelt5-loader";
}

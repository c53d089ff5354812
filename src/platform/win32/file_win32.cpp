// Files by UTF-8 path on Windows: UTF-16 through the wide calls.
#include "platform/file.h"

#include <windows.h>

std::string Utf8OfWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string utf8(length > 0 ? length : 0, '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length, nullptr,
                        nullptr);
  }
  return utf8;
}

std::wstring WideOfUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(length > 0 ? length : 0, L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

File OpenFile(const std::string& utf8Path, const char* mode) {
  return File(_wfopen(WideOfUtf8(utf8Path).c_str(), WideOfUtf8(mode).c_str()));
}

std::filesystem::path PathFromUtf8(const std::string& utf8Path) { return WideOfUtf8(utf8Path); }

std::string Utf8OfPath(const std::filesystem::path& path) { return Utf8OfWide(path.native()); }

namespace {

// The volume and file index of the file at `path`, through a handle that asks for no access (so
// that a file another program holds open is still looked at). False if it cannot be opened.
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& information) {
  const HANDLE handle = CreateFileW(PathFromUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const BOOL got = GetFileInformationByHandle(handle, &information);
  CloseHandle(handle);
  return got != 0;
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(PathFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  return FileIdentity(a, first) && FileIdentity(b, second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

bool SameOutputFile(const std::string& a, const std::string& b) {
  if (Exists(a) || Exists(b)) return SameFile(a, b);
  const std::filesystem::path first = PathFromUtf8(a), second = PathFromUtf8(b);
  const std::wstring firstName = first.filename().native(), secondName = second.filename().native();
  // The file system's own rule for letter case, not the C library's.
  const bool sameName = CompareStringOrdinal(firstName.c_str(), static_cast<int>(firstName.size()), secondName.c_str(),
                                             static_cast<int>(secondName.size()), TRUE) == CSTR_EQUAL;
  const std::string firstFolder = first.has_parent_path() ? Utf8OfPath(first.parent_path()) : ".";
  const std::string secondFolder = second.has_parent_path() ? Utf8OfPath(second.parent_path()) : ".";
  return sameName && SameFile(firstFolder, secondFolder);
}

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

std::string AbsoluteUtf8Path(const std::string& utf8Path) {
  const std::wstring wide = WideOfUtf8(utf8Path);
  // libstdc++ takes \\?\Z:\x for a path relative to the current drive's root ("Z:\?\Z:\x"), and
  // a path in that form must not be normalised at all: it names exactly what it says.
  if (wide.empty() || wide.starts_with(L"\\\\?\\")) return utf8Path;
  // Windows' own reading: the working directory of the path's drive, "." and ".." folded.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return utf8Path;
  std::wstring whole(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, whole.data(), nullptr);
  if (length == 0 || length >= needed) return utf8Path;
  whole.resize(length);
  return Utf8OfWide(whole);
}

std::string FolderArgument(const std::string& utf8Folder) {
  if (utf8Folder.size() < 2 || utf8Folder.back() != '"') return utf8Folder;
  return utf8Folder.substr(0, utf8Folder.size() - 1) + "\\";
}

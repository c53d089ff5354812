// Files by UTF-8 path on Windows: UTF-16 through the wide calls.
#include "platform/file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <system_error>

std::string Utf8OfWide(std::wstring_view text) {
  if (text.empty()) return {};
  // The first call only measures, the second fills the buffer. As the length is passed explicitly,
  // the text needs no terminator and none is counted. A failed measurement gives an empty string.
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
  // Measured and then filled, like Utf8OfWide: the two bytes C3 A9 become one UTF-16 unit. With
  // flags of 0, malformed bytes turn into replacement characters rather than failing the call.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(length > 0 ? length : 0, L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

File OpenFile(const std::string& utf8Path, const char* mode) {
  return File(_wfopen(WideOfUtf8(utf8Path).c_str(), WideOfUtf8(mode).c_str()));
}

bool IsSpecialFile(const std::string& utf8Path) {
  // Asking for no access and sharing everything lets this look at a file that another program
  // holds open. Without the backup flag a folder could not be opened at all, and would be taken
  // for nothing there.
  const HANDLE file = CreateFileW(WideOfUtf8(utf8Path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;  // nothing there (or nothing this program may see)
  BY_HANDLE_FILE_INFORMATION information{};
  // Folders, consoles, pipes and devices such as NUL each fail one of these tests, as does a disk
  // file whose information cannot be read.
  const bool regular = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) != 0 &&
                       (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(file);
  return !regular;
}

// The new file lies in the target's own folder, so that MoveIntoPlace can rename it within one
// volume. For fw.bin in process 4120 the first name tried is fw.bin.part-4120-0, then -1, up to
// -99. `newPath` is set only on success.
File CreateFileBeside(const std::string& utf8Path, std::string& newPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name =
        utf8Path + ".part-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
    // _O_EXCL makes the check and the creation one step: a file already there is never opened or
    // truncated.
    const int fd = _wopen(WideOfUtf8(name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
      // Only a taken name is worth another number; a missing folder or a refused access would fail
      // the same way each time.
      if (errno == EEXIST) continue;
      return File();
    }
    File file(_fdopen(fd, "wb"));
    if (!file) {
      // The descriptor passes to the stream only when _fdopen succeeds. Here it must be closed
      // first, as Windows does not remove a file this descriptor still holds open.
      _close(fd);
      _wremove(WideOfUtf8(name).c_str());
      return File();
    }
    newPath = name;
    return file;
  }
  return File();
}

int MoveIntoPlace(const std::string& from, const std::string& to, std::string& reason) {
  // Copying is not allowed for, so a move to another volume fails instead of leaving a
  // half-written target. Write-through holds the return until the move has reached the disk.
  if (MoveFileExW(WideOfUtf8(from).c_str(), WideOfUtf8(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  reason = std::system_category().message(static_cast<int>(GetLastError()));
  return -1;
}

// Goes through UTF-16 because a path made from a narrow string would be read in the code page.
std::filesystem::path PathFromUtf8(const std::string& utf8Path) { return WideOfUtf8(utf8Path); }

std::string Utf8OfPath(const std::filesystem::path& path) { return Utf8OfWide(path.native()); }

std::string AbsoluteUtf8Path(const std::string& utf8Path) {
  const std::wstring wide = WideOfUtf8(utf8Path);
  // libstdc++ takes \\?\Z:\x for a path relative to the current drive's root ("Z:\?\Z:\x"), and
  // a path in that form must not be normalised at all: it names exactly what it says.
  if (wide.empty() || wide.starts_with(L"\\\\?\\")) return utf8Path;
  // Windows' own reading: the working directory of the path's drive, "." and ".." folded.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  // `needed` counts the terminator and `length` does not: C:\a gives 5, then 4. A `length` that
  // reaches `needed` means the answer grew between the two calls, for instance after a change of
  // working directory.
  if (needed == 0) return utf8Path;
  std::wstring whole(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, whole.data(), nullptr);
  if (length == 0 || length >= needed) return utf8Path;
  whole.resize(length);
  return Utf8OfWide(whole);
}

// A quoted argument "D:\out\" arrives as D:\out" because the C runtime reads \" as a literal
// quote. The last quote is turned back into the backslash, giving D:\out\. A quote on its own is
// left as it is.
std::string FolderArgument(const std::string& utf8Folder) {
  if (utf8Folder.size() < 2 || utf8Folder.back() != '"') return utf8Folder;
  return utf8Folder.substr(0, utf8Folder.size() - 1) + "\\";
}

namespace {

// The volume and file index of the file at `path`, through a handle that asks for no access (so
// that a file another program holds open is still looked at). False if it cannot be opened.
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& information) {
  // The backup flag lets folders be opened too, which SameOutputFile relies on.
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

// A file index is unique only within its volume, hence the serial number beside it. Two hard links
// to one file compare as the same; a path that cannot be opened is the same as nothing, itself
// included.
bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  return FileIdentity(a, first) && FileIdentity(b, second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

bool SameOutputFile(const std::string& a, const std::string& b) {
  // If only one of the two exists, SameFile fails to open the other and the answer is false.
  if (Exists(a) || Exists(b)) return SameFile(a, b);
  const std::filesystem::path first = PathFromUtf8(a), second = PathFromUtf8(b);
  const bool sameName = SameNameText(first.filename(), second.filename());
  // A bare name has no parent path, so its folder is the working directory.
  const std::string firstFolder = first.has_parent_path() ? Utf8OfPath(first.parent_path()) : ".";
  const std::string secondFolder = second.has_parent_path() ? Utf8OfPath(second.parent_path()) : ".";
  return sameName && SameFile(firstFolder, secondFolder);
}

bool SameNameText(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::wstring& first = a.native();
  const std::wstring& second = b.native();
  // The file system's own rule for letter case, not the C library's.
  return CompareStringOrdinal(first.c_str(), static_cast<int>(first.size()), second.c_str(),
                              static_cast<int>(second.size()), TRUE) == CSTR_EQUAL;
}

bool SafeToLookUp(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (text.size() >= 2 && separator(text[0]) && separator(text[1])) return false;
  // relative_path leaves out the drive, so the colon of C: is never examined.
  for (const std::filesystem::path& part : path.relative_path()) {
    // Windows finds a device name even with an extension or trailing spaces: "nul.tar.gz" is cut
    // to "nul", and "con .txt" to "con " and then "con".
    std::wstring stem = part.native().substr(0, part.native().find(L'.'));
    while (!stem.empty() && (stem.back() == L' ' || stem.back() == L':')) stem.pop_back();
    // Upper case in place, so the comparisons below need capitals only.
    CharUpperBuffW(stem.data(), static_cast<DWORD>(stem.size()));
    if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL" || stem == L"CONIN$" ||
        stem == L"CONOUT$") {
      return false;
    }
    // Exactly four characters: COM1 is refused, COM10 and COMA are not. The superscript digits 1
    // to 3 count as digits in these names.
    if (stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) &&
        ((stem[3] >= L'0' && stem[3] <= L'9') || stem[3] == L'\u00B9' || stem[3] == L'\u00B2' ||
         stem[3] == L'\u00B3')) {
      return false;
    }
  }
  return true;
}

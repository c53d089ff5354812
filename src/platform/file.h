// Files by UTF-8 path on every system: an owned C stream, and paths built from UTF-8 explicitly
// (on Windows a narrow string given to std::filesystem or fopen would be read in a code page).
//
// Threads: every call may be made on any thread, and none keeps state of its own. The calls that
// ask the file system (OpenFile and the stream's reads and writes, AbsoluteUtf8Path, IsSpecialFile,
// CreateFileBeside, MoveIntoPlace, SameFile, SameOutputFile) block the calling thread for as long
// as the file system takes to answer: at once for a local disk, as long as it stalls for a network
// share or a hung mount. The others (PathFromUtf8, Utf8OfPath, FolderArgument, SameNameText,
// SafeToLookUp and the UTF-16 conversions) look at the text alone and never block.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// fopen of a UTF-8 path (_wfopen on Windows); `mode` as for fopen.
File OpenFile(const std::string& utf8Path, const char* mode);
// A UTF-8 path as the file system takes it, and back. Never throw: on Windows a byte sequence
// that is not UTF-8, or a lone surrogate, becomes U+FFFD; elsewhere the bytes pass as they are.
std::filesystem::path PathFromUtf8(const std::string& utf8Path);
std::string Utf8OfPath(const std::filesystem::path& path);
// A UTF-8 path made absolute from the working directory and lexically normal, as the operator is
// shown it and the records keep it; as given when that cannot be done. On Windows a path in the
// \\?\ form is already absolute and is kept exactly as it is.
std::string AbsoluteUtf8Path(const std::string& utf8Path);
// A folder as named on the command line. On Windows, a quoted folder that ends in a backslash
// ("E:\", "C:\Firmware\") reaches the program with a quote in place of that backslash, by the
// command line's rule that a backslash before a quote stands for the quote: no Windows name holds
// a quote, so a last one is read as the backslash it was. Elsewhere, as given.
std::string FolderArgument(const std::string& utf8Folder);

// Whether `utf8Path` names something other than a regular file or nothing: a folder, a device, a
// pipe, a file of the system's own (/dev, /proc; NUL, CON, a named pipe on Windows). Such a path
// is written as it is, never replaced.
bool IsSpecialFile(const std::string& utf8Path);
// A new file to write beside `utf8Path` (in its folder, under a name that no other file has), to be
// put in its place by MoveIntoPlace once written whole: its UTF-8 path in `newPath`. Null if it
// cannot be made.
File CreateFileBeside(const std::string& utf8Path, std::string& newPath);
// Puts the file `from` in the place of `to` in one step, replacing what `to` was: a reader finds the
// old file or the new one, never a part. Both in one folder. 0, or -1 with why in `reason`.
int MoveIntoPlace(const std::string& from, const std::string& to, std::string& reason);

// Whether the UTF-8 paths `a` and `b` name one and the same file as the system sees it: the same
// device and file number (on Windows the same volume and file index, so letter case, \\?\ and
// short names make no difference). False when either does not exist. Never throws.
bool SameFile(const std::string& a, const std::string& b);
// Whether two names of files that may not exist yet would name the same one: SameFile when both
// exist; when neither does, the same folder (SameFile) and the same name (letter case ignored on
// Windows, as its file systems ignore it).
bool SameOutputFile(const std::string& a, const std::string& b);
// Whether two paths are the same text as this system's file names compare: exactly on Linux,
// without regard to letter case on Windows, as its file systems ignore it. Nothing is looked up.
bool SameNameText(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether asking the system about `path` stays among the files of this computer's folders. On
// Windows a server's share (\\server\share, where even a look sends the account's credentials),
// the device namespace (\\.\, \\?\) and a device's reserved name in any folder (COM1, NUL...,
// which opens the device) do not; on Linux every path does. For names from outside text (a
// checksum file), which are then compared as paths only.
bool SafeToLookUp(const std::filesystem::path& path);

#ifdef _WIN32
// Windows' UTF-16 as UTF-8, and back.
std::string Utf8OfWide(std::wstring_view text);
std::wstring WideOfUtf8(std::string_view text);
#endif

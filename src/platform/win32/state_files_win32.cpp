// The user's state folder (the local application data), the host name and locked appends on
// Windows, by UTF-16 path.
#include "platform/state_files.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/file.h"
#include "platform/win32/known_folder.h"

namespace {

std::string ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = length > 0 ? Utf8OfWide(std::wstring_view(text, length)) : "";
  LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) reason.pop_back();
  return reason.empty() ? "error " + std::to_string(error) : reason;
}

// Closes the handle, and with it the lock, on every way out.
struct Handle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

}  // namespace

std::string UserStateDir() { return LoaderFolderIn(FOLDERID_LocalAppData, L"LOCALAPPDATA"); }

std::string HostName() {
  wchar_t name[256] = {};
  DWORD length = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &length)) return "";
  return Utf8OfWide(std::wstring_view(name, length));
}

int AppendLine(const std::string& path, std::string_view line, std::string& reason, double lockWaitSeconds,
               const std::function<bool()>& giveUp) {
  const std::filesystem::path file = PathFromUtf8(path);
  std::error_code error;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end, whoever wrote last.
  Handle handle;
  handle.handle = CreateFileW(file.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle.handle == INVALID_HANDLE_VALUE) {
    reason = ErrorText(GetLastError());
    return -1;
  }
  if (GetFileType(handle.handle) == FILE_TYPE_PIPE) {
    reason = "it is not a regular file";
    return -1;
  }
  // Windows' locks are mandatory: a lock on the file's bytes would keep readers out while a line
  // goes in. The lock is on one byte far past any history's end, which only appenders ask for.
  OVERLAPPED lockPlace{};
  lockPlace.OffsetHigh = 0x40000000;
  // The lock is held for microseconds by an appender: a holder that keeps it longer is stuck, and
  // is not waited out.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(std::max(lockWaitSeconds, 0.0)));
  while (!LockFileEx(handle.handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &lockPlace)) {
    const DWORD lockError = GetLastError();
    if (lockError != ERROR_LOCK_VIOLATION && lockError != ERROR_IO_PENDING) {
      reason = ErrorText(lockError);
      return -1;
    }
    const bool gaveUp = giveUp && giveUp();
    if (gaveUp || Clock::now() >= deadline) {
      reason = LockWaitEndedReason(gaveUp, lockWaitSeconds);
      return kAppendLockBusy;
    }
    Sleep(10);
  }
  std::string text;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(handle.handle, &size) && size.QuadPart > 0) {
    OVERLAPPED at{};
    const LONGLONG lastByte = size.QuadPart - 1;
    at.Offset = static_cast<DWORD>(lastByte & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(lastByte >> 32);
    char last = '\n';
    DWORD read = 0;
    if (ReadFile(handle.handle, &last, 1, &read, &at) && read == 1 && last != '\n') text = "\n";
  }
  text.append(line);
  text += '\n';
  OVERLAPPED end{};  // both offsets all ones: at the end of the file, as it stands then
  end.Offset = 0xFFFFFFFF;
  end.OffsetHigh = 0xFFFFFFFF;
  DWORD written = 0;
  const BOOL wrote = WriteFile(handle.handle, text.data(), static_cast<DWORD>(text.size()), &written, &end);
  const DWORD writeError = GetLastError();
  UnlockFileEx(handle.handle, 0, 1, 0, &lockPlace);
  if (!wrote) {
    reason = ErrorText(writeError);
    return -1;
  }
  if (written != text.size()) {
    reason = "only part of the line was written (is the disk full?)";
    return -1;
  }
  return 0;
}

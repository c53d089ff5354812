// Terminal checks for the standard streams (Windows): consoles, pipes and files behind the
// standard handles.
#include "platform/terminal.h"

#include <io.h>
#include <windows.h>

#include <array>
#include <chrono>
#include <thread>

namespace {

HANDLE StandardHandle(int stream) {
  switch (stream) {
    case 0: return GetStdHandle(STD_INPUT_HANDLE);
    case 1: return GetStdHandle(STD_OUTPUT_HANDLE);
    case 2: return GetStdHandle(STD_ERROR_HANDLE);
    default: return nullptr;
  }
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// Whether the console's input holds a key press that types something. Focus, mouse, window-size
// and menu events, key releases and lone Shift or Ctrl presses are taken out of the queue: a
// line reader would skip them anyway, and they must not end the wait. 1 typed, 0 nothing yet,
// -1 failure.
int ConsoleHasTyping(HANDLE input) {
  std::array<INPUT_RECORD, 64> records{};
  DWORD count = 0;
  if (PeekConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()), &count) == 0) return -1;
  for (DWORD i = 0; i < count; ++i) {
    const INPUT_RECORD& record = records[i];
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        record.Event.KeyEvent.uChar.UnicodeChar != 0)
      return 1;
  }
  // None of them types anything: drop exactly those that were looked at.
  DWORD dropped = 0;
  if (count > 0 && ReadConsoleInputW(input, records.data(), count, &dropped) == 0) return -1;
  return 0;
}

}  // namespace

bool IsTerminal(int stream) {
  const HANDLE handle = StandardHandle(stream);
  if (!IsConsole(handle)) return false;
  if (stream == 0) return true;
  // The progress is redrawn with ANSI sequences: an output console counts as a terminal only when
  // it takes them (Windows 10 and later, once asked), else the progress goes line by line.
  DWORD mode = 0;
  GetConsoleMode(handle, &mode);
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool IsTerminalFile(std::FILE* file) {
  if (file == nullptr) return false;
  return IsConsole(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
}

int WaitForStandardInput(double seconds) {
  if (!(seconds >= 0.0) || seconds > 3600.0) return -1;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return -1;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto remainingMs = [&]() -> DWORD {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<DWORD>(left) : 0;
  };

  if (IsConsole(input)) {
    for (;;) {
      const int typed = ConsoleHasTyping(input);
      if (typed != 0) return typed;
      const DWORD wait = remainingMs();
      if (wait == 0) return 0;
      // Signalled while any event is queued, typed or not: the look above sorts them.
      const DWORD result = WaitForSingleObject(input, wait);
      if (result == WAIT_FAILED) return -1;
      if (result == WAIT_TIMEOUT) return ConsoleHasTyping(input);
    }
  }

  if (GetFileType(input) == FILE_TYPE_PIPE) {
    // A pipe cannot be waited on for data: look at it every few milliseconds until the deadline.
    constexpr DWORD kPipeLookMs = 10;
    for (;;) {
      DWORD available = 0;
      if (PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) == 0) {
        // The writer has gone: the end of the input is there to be read.
        return GetLastError() == ERROR_BROKEN_PIPE ? 1 : -1;
      }
      if (available > 0) return 1;
      const DWORD wait = remainingMs();
      if (wait == 0) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(wait < kPipeLookMs ? wait : kPipeLookMs));
    }
  }

  // A file, or a device such as NUL: a read never waits.
  return 1;
}

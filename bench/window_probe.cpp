// qelt5-window-probe: the benchmark's eyes on a window program under Wine, from outside it. It
// starts the program, says when its main window is up, then how long that window's thread leaves
// a message unanswered while the program runs.
//   qelt5-window-probe PROGRAM TITLE
// Prints "shown S": seconds from the start of PROGRAM until a window of it titled TITLE is
// visible and answers; "answer MS": each answer to WM_NULL, sent every 10 ms, that took 10 ms
// or more; "exit N": the program's exit status, which is the probe's own. The program's standard
// output and error are the probe's.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

double Now() {
  LARGE_INTEGER count{}, frequency{};
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void Say(const char* format, double value) {
  std::printf(format, value);
  std::printf("\n");
  std::fflush(stdout);
}

struct Search {
  DWORD process = 0;
  const wchar_t* title = nullptr;
  HWND found = nullptr;
};

BOOL CALLBACK Match(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t title[256];
  if (process != search->process || !IsWindowVisible(window) ||
      GetWindowTextW(window, title, static_cast<int>(std::size(title))) <= 0 || std::wcscmp(title, search->title) != 0) {
    return TRUE;
  }
  search->found = window;
  return FALSE;
}

// Sends WM_NULL and waits for the answer, which the window's thread gives only from its message
// loop (a popup's nested loop included): false once the window is gone.
bool Answer(HWND window, double& seconds) {
  DWORD_PTR result = 0;
  const double begun = Now();
  const bool answered = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result) != 0;
  seconds = Now() - begun;
  return answered;
}

// The probe's own standard output, inherited by the program as its output and error.
HANDLE InheritedOutput() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  SetHandleInformation(output, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return output;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr || count != 3) {
    std::fprintf(stderr, "usage: qelt5-window-probe PROGRAM TITLE\n");
    return 2;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = startup.hStdError = InheritedOutput();
  std::wstring command = L"\"" + std::wstring(words[1]) + L"\"";
  PROCESS_INFORMATION program{};
  const double begun = Now();
  if (!CreateProcessW(words[1], command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &program)) {
    std::fprintf(stderr, "qelt5-window-probe: cannot start the program (error %lu)\n", GetLastError());
    return 2;
  }

  Search search;
  search.process = program.dwProcessId;
  search.title = words[2];
  double seconds = 0;
  while (WaitForSingleObject(program.hProcess, 5) == WAIT_TIMEOUT) {
    search.found = nullptr;
    EnumWindows(Match, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr && Answer(search.found, seconds)) break;
  }
  if (search.found != nullptr) {
    Say("shown %.3f", Now() - begun);
    while (WaitForSingleObject(program.hProcess, 10) == WAIT_TIMEOUT && Answer(search.found, seconds)) {
      if (seconds >= 0.010) Say("answer %.1f", seconds * 1000);
    }
  }
  WaitForSingleObject(program.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(program.hProcess, &status);
  std::printf("exit %lu\n", status);
  return static_cast<int>(status);
}

// Periodic calls on the panel thread: window timers of a hidden window of their own, so that every
// message loop of the panel thread (a message box's own included) runs them.
#include "platform/periodic.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/win32/panels_win32.h"

namespace {

struct Periodic {
  PeriodicCall call = nullptr;
  void* data = nullptr;
  bool running = false;  // a call that runs a nested loop is not called again from inside it
};

// Panel thread only.
struct PeriodicTable {
  HWND window = nullptr;
  int lastHandle = 0;
  std::map<int, Periodic> calls;
};

PeriodicTable& Table() {
  static PeriodicTable table;
  return table;
}

LRESULT CALLBACK PeriodicProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_TIMER) return DefWindowProcW(window, message, wParam, lParam);
  // A tick queued before its call was stopped finds nothing here.
  const int handle = static_cast<int>(wParam);
  auto it = Table().calls.find(handle);
  if (it == Table().calls.end() || it->second.running) return 0;
  const Periodic periodic = it->second;
  it->second.running = true;
  periodic.call(periodic.data);
  // The call may have stopped itself.
  if (auto after = Table().calls.find(handle); after != Table().calls.end()) after->second.running = false;
  return 0;
}

HWND TimerWindow() {
  PeriodicTable& table = Table();
  if (table.window == nullptr) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = PeriodicProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"Qelt5Periodic";
    RegisterClassExW(&windowClass);
    table.window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
  }
  return table.window;
}

}  // namespace

int StartPeriodicCall(double seconds, PeriodicCall call, void* data) {
  if (!OnPanelThread()) return kPeriodicErrThread;
  if (call == nullptr || !(seconds > 0.0) || seconds > 3600.0) return kPeriodicErrArgument;
  HWND window = TimerWindow();
  if (window == nullptr) return kPeriodicErrThread;
  PeriodicTable& table = Table();
  const int handle = ++table.lastHandle;
  const UINT milliseconds = std::max<UINT>(USER_TIMER_MINIMUM, static_cast<UINT>(std::lround(seconds * 1000)));
  if (SetTimer(window, static_cast<UINT_PTR>(handle), milliseconds, nullptr) == 0) return kPeriodicErrThread;
  table.calls[handle] = {call, data, false};
  return handle;
}

int StopPeriodicCall(int handle) {
  if (!OnPanelThread()) return kPeriodicErrThread;
  PeriodicTable& table = Table();
  if (table.calls.erase(handle) == 0) return kPeriodicErrArgument;
  KillTimer(table.window, static_cast<UINT_PTR>(handle));
  return 0;
}

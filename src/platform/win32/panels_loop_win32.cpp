// The loop of the Win32 panel view: the panel thread and its hidden message-only window, which
// takes the wake-ups of other threads' calls and the panels' timers, the message loop itself
// (every nested one through DispatchPanelMessage), and the windows destroyed once nothing of
// them can be running any more.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "platform/panel_model.h"
#include "platform/panel_view.h"
#include "platform/panels.h"
#include "platform/serial.h"
#include "platform/file.h"
#include "platform/program_dir.h"
#include "platform/win32/panels_win32.h"

namespace {

constexpr UINT kPanelCallsMessage = WM_APP + 1;
constexpr UINT kSerialTasksMessage = WM_APP + 2;
constexpr UINT kDestroyMessage = WM_APP + 3;
constexpr const wchar_t* kCallClass = L"Qelt5Calls";

std::atomic<DWORD> panelThread{0};
std::atomic<HWND> callWindow{nullptr};

// Thread messages (PostThreadMessage) would be lost inside a message box's own loop: the wake-ups
// go to the hidden window.
bool Post(UINT message) {
  HWND target = callWindow.load();
  return target != nullptr && PostMessageW(target, message, 0, 0) != 0;
}

bool WakeForSerialTasks() { return Post(kSerialTasksMessage); }

// The serial layer's input callbacks, kept apart from the panel calls: FlushPanelCalls must never
// run one. Never destroyed: a reader thread may still queue one while the process ends.
CallQueue& SerialTasks() {
  static auto* queue = new CallQueue(WakeForSerialTasks);
  return *queue;
}

// A window and what it draws with, destroyed once nothing of it can be running any more.
struct Discarded {
  HWND window = nullptr;
  std::vector<HFONT> fonts;
  std::vector<HIMAGELIST> icons;
};

// Panel thread only.
struct LoopTable {
  UINT_PTR nextTimerId = 1;
  std::map<UINT_PTR, std::pair<int, int>> timers;  // timer id -> panel handle, control id
  std::vector<Discarded> discarded;
};

LoopTable& Table() {
  static LoopTable table;
  return table;
}

LRESULT CALLBACK CallProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kPanelCallsMessage: PanelCalls().RunAll(); return 0;
    case kSerialTasksMessage: SerialTasks().RunAll(); return 0;
    case kDestroyMessage: DestroyDiscardedWindows(); return 0;
    case WM_TIMER: {
      // A tick may still be queued for a timer stopped meanwhile.
      auto it = Table().timers.find(wParam);
      if (it != Table().timers.end()) DeliverTimerTick(it->second.first, it->second.second);
      return 0;
    }
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

// The program's arguments from Windows' own UTF-16 command line, as UTF-8, in place of those the
// C run-time read in the ANSI code page.
void TakeWideArguments(int& argc, char** argv) {
  if (argv == nullptr || argc < 1) return;
  static std::vector<std::string> arguments;
  arguments = ProgramArguments(argc, argv);
  const int taken = std::min(argc - 1, static_cast<int>(arguments.size()));
  for (int i = 0; i < taken; ++i) argv[i + 1] = arguments[static_cast<size_t>(i)].data();
  argv[taken + 1] = nullptr;
  argc = taken + 1;
}

}  // namespace

bool OnPanelThread() {
  const DWORD thread = panelThread.load();
  return thread != 0 && thread == GetCurrentThreadId();
}

HWND CallWindow() { return callWindow.load(); }

void Complain(const std::string& message) {
  std::fprintf(stderr, "loaderQelt5: %s\n", message.c_str());
  std::fflush(stderr);
}

void QueueSerialTask(std::function<void()> task) {
  if (callWindow.load() != nullptr) SerialTasks().Push(std::move(task));
}

void DispatchPanelMessage(MSG& message) {
  if (ChooseRadioByArrow(message) || TakeShortcut(message)) return;
  if (message.hwnd != nullptr) {
    HWND root = GetAncestor(message.hwnd, GA_ROOT);
    if (PanelOfWindow(root) != nullptr && IsDialogMessageW(root, &message)) return;
  }
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

void DestroyLater(HWND window, std::vector<HFONT> fonts, std::vector<HIMAGELIST> icons) {
  Table().discarded.push_back({window, std::move(fonts), std::move(icons)});
  Post(kDestroyMessage);
}

void DestroyDiscardedWindows() {
  std::vector<Discarded> discarded;
  discarded.swap(Table().discarded);
  for (Discarded& d : discarded) {
    DestroyWindow(d.window);
    for (HFONT font : d.fonts) DeleteObject(font);
    for (HIMAGELIST icons : d.icons) ImageList_Destroy(icons);
  }
}

void AddTimer(int handle, ControlState& control) {
  LoopTable& t = Table();
  control.view->timerId = t.nextTimerId++;
  t.timers[control.view->timerId] = {handle, control.id};
  if (control.enabled) StartTimer(control);
}

void RemoveTimer(ControlState& control) {
  StopTimer(control);
  Table().timers.erase(control.view->timerId);
}

// Setting a running timer again starts its interval afresh.
void StartTimer(ControlState& control) {
  const UINT milliseconds =
      std::max<UINT>(USER_TIMER_MINIMUM, static_cast<UINT>(std::lround(control.interval * 1000.0)));
  SetTimer(callWindow.load(), control.view->timerId, milliseconds, nullptr);
}

void StopTimer(ControlState& control) { KillTimer(callWindow.load(), control.view->timerId); }

void InitUserInterface(int& argc, char** argv) {
  TakeWideArguments(argc, argv);
  if (panelThread.load() != 0) return;
  panelThread.store(GetCurrentThreadId());
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  // The folder chooser is a COM object that wants a single-threaded apartment.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  RegisterPanelClasses();
  WNDCLASSEXW callClass{};
  callClass.cbSize = sizeof callClass;
  callClass.lpfnWndProc = CallProc;
  callClass.hInstance = GetModuleHandleW(nullptr);
  callClass.lpszClassName = kCallClass;
  RegisterClassExW(&callClass);
  callWindow.store(CreateWindowExW(0, kCallClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr));
  // The serial layer watches its ports from threads of its own; their input callbacks come through
  // the message loop, in order, on a queue of their own.
  SetComCallbackRunner(QueueSerialTask);
}

void CloseUserInterface() {
  if (!OnPanelThread()) return;
  DiscardEveryPanel();
  SetWaitCursor(0);
  DestroyDiscardedWindows();
}

namespace panel_view {

bool OnPanelThread() { return ::OnPanelThread(); }

bool WakePanelThread() { return Post(kPanelCallsMessage); }

void RestartTimer(PanelState&, ControlState& control) { StartTimer(control); }

void RunLoop(PanelLoop& loop) {
  loop.end = [] { PostMessageW(callWindow.load(), WM_NULL, 0, 0); };  // wakes the loop if nothing else would
  MSG message;
  while (!loop.quit) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {  // WM_QUIT ends every loop, so the loops around this one see it too
      if (Panels().loops.size() > 1) PostQuitMessage(static_cast<int>(message.wParam));
      loop.result = static_cast<int>(message.wParam);
      break;
    }
    if (got == -1) break;
    DispatchPanelMessage(message);
  }
  loop.end = nullptr;
}

}  // namespace panel_view

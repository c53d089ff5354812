// Test helpers for the panels over the Win32 API: message box and folder chooser answerers,
// clicks, keys through the panel thread's message loop, bounded waits, what the windows show.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gui_support.h"
#include "platform/panels.h"
#include "platform/win32/panels_win32.h"
#include "platform/file.h"

namespace {

using Clock = std::chrono::steady_clock;

// Dispatches what is waiting, then waits up to `ms` for more.
void PumpOnce(DWORD ms) {
  MsgWaitForMultipleObjectsEx(0, nullptr, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    DispatchPanelMessage(message);
  }
}

// Until the thread's queue holds nothing but what timers bring: what was posted, and what
// handling it posted in turn, has been handled.
void PumpUntilIdle() {
  for (int quiet = 0; quiet < 3;) {
    PumpOnce(5);
    quiet = GetQueueStatus(QS_POSTMESSAGE | QS_SENDMESSAGE | QS_INPUT) == 0 ? quiet + 1 : 0;
  }
}

std::string ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return Utf8OfWide(name);
}

std::string TextOf(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return Utf8OfWide(text);
}

// The shown dialog-box windows (message boxes, the folder chooser) of this thread, not yet answered.
std::vector<HWND> UnansweredDialogs() {
  std::vector<HWND> found;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM list) {
        if (IsWindowVisible(window) && ClassOf(window) == "#32770" && GetPropW(window, L"qelt5Answered") == nullptr) {
          reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

std::vector<HWND> Children(HWND window) {
  std::vector<HWND> children;
  EnumChildWindows(
      window,
      [](HWND child, LPARAM list) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  return children;
}

// A message box holds buttons and statics only; the folder chooser has a field to type a name in.
HWND NameField(HWND dialog) {
  for (HWND child : Children(dialog)) {
    if (ClassOf(child) == "Edit" && IsWindowVisible(child)) return child;
  }
  return nullptr;
}

// The message: the longest text of the box's static controls (the others hold the icon).
std::string MessageText(HWND box) {
  std::string text;
  for (HWND child : Children(box)) {
    if (ClassOf(child) != "Static") continue;
    std::string said = TextOf(child);
    if (said.size() > text.size()) text = said;
  }
  return text;
}

// The size `text` takes in the control's own font, on one line or wrapped to `width`.
SIZE TextSize(HWND control, const std::wstring& text, UINT flags, int width = 0) {
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  RECT box{0, 0, width, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, flags | DT_CALCRECT);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return {box.right, box.bottom};
}

HWND FocusTarget(int panel, int control) {
  if (control != 0) return static_cast<HWND>(CtrlWidget(panel, control));
  auto window = static_cast<HWND>(PanelWidget(panel));
  HWND focus = GetFocus();
  return focus != nullptr && (focus == window || IsChild(window, focus)) ? focus : window;
}

// The thread's view of the modifier keys, as a real key press would leave it while it lasts.
class HeldModifiers {
 public:
  HeldModifiers(bool shift, bool alt) {
    GetKeyboardState(saved_);
    BYTE state[256];
    std::copy(std::begin(saved_), std::end(saved_), state);
    if (shift) state[VK_SHIFT] = state[VK_LSHIFT] = 0x80;
    if (alt) state[VK_MENU] = state[VK_LMENU] = 0x80;
    SetKeyboardState(state);
  }
  ~HeldModifiers() { SetKeyboardState(saved_); }
  HeldModifiers(const HeldModifiers&) = delete;
  HeldModifiers& operator=(const HeldModifiers&) = delete;

 private:
  BYTE saved_[256] = {};
};

struct Key {
  UINT virtualKey = 0;
  bool shift = false;
  bool alt = false;
};

bool ParseKeys(std::string keys, Key* key) {
  for (;;) {
    if (keys.rfind("Shift+", 0) == 0) {
      key->shift = true;
      keys.erase(0, 6);
    } else if (keys.rfind("Alt+", 0) == 0) {
      key->alt = true;
      keys.erase(0, 4);
    } else {
      break;
    }
  }
  static const std::map<std::string, UINT> kNamed = {
      {"Return", VK_RETURN}, {"Space", VK_SPACE}, {"Escape", VK_ESCAPE}, {"Tab", VK_TAB},
      {"Up", VK_UP},         {"Down", VK_DOWN},   {"Left", VK_LEFT},     {"Right", VK_RIGHT},
  };
  if (auto it = kNamed.find(keys); it != kNamed.end()) {
    key->virtualKey = it->second;
    return true;
  }
  if (keys.size() == 1 && std::isalnum(static_cast<unsigned char>(keys[0]))) {
    key->virtualKey = static_cast<UINT>(std::toupper(static_cast<unsigned char>(keys[0])));
    return true;
  }
  return false;
}

std::map<UINT_PTR, std::function<void()>>& SoonCalls() {
  static std::map<UINT_PTR, std::function<void()>> calls;
  return calls;
}

void CALLBACK RunSoonTimer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto it = SoonCalls().find(id);
  if (it == SoonCalls().end()) return;
  std::function<void()> call = std::move(it->second);
  SoonCalls().erase(it);
  call();
}

}  // namespace

const bool kPanelErrorsInMessageBoxes = true;

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (Clock::now() > deadline) return condition();
    PumpOnce(20);
  }
  return true;
}

void ProcessEventsFor(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) PumpOnce(10);
}

void FlushDeletedPanels() { DestroyDiscardedWindows(); }

void RunSoon(std::function<void()> call) {
  // A thread timer: every loop of the thread, a nested one included, runs it.
  const UINT_PTR id = SetTimer(nullptr, 0, USER_TIMER_MINIMUM, RunSoonTimer);
  SoonCalls()[id] = std::move(call);
}

std::string ShownText(int panel, int control) {
  auto window = static_cast<HWND>(CtrlWidget(panel, control));
  return window != nullptr ? TextOf(window) : "";
}

bool ControlEnabled(int panel, int control) {
  auto window = static_cast<HWND>(CtrlWidget(panel, control));
  return window != nullptr && IsWindowEnabled(window);
}

bool ScrolledToEnd(int panel, int control) {
  auto box = static_cast<HWND>(CtrlWidget(panel, control));
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  if (box == nullptr || !GetScrollInfo(box, SB_VERT, &info)) return false;
  return info.nMax > 0 && info.nPos + static_cast<int>(info.nPage) > info.nMax;
}

bool TextFits(int panel, int control) {
  auto window = static_cast<HWND>(CtrlWidget(panel, control));
  if (window == nullptr) return false;
  const UINT dpi = GetDpiForWindow(window);
  auto scaled = [dpi](int pixels) { return MulDiv(pixels, static_cast<int>(dpi), 96); };
  RECT box{};
  GetClientRect(window, &box);
  const std::string kind = CtrlKind(panel, control);
  const std::wstring shown = WideOfUtf8(TextOf(window));
  const DrawnState* drawn = DrawnOf(window);
  const UINT line = DT_SINGLELINE | DT_NOPREFIX;
  if (kind == "command") {  // the mnemonic's '&' takes no room; the icon and the button's edges do
    return TextSize(window, shown, DT_SINGLELINE).cx + scaled(16 + 4 + 12) <= box.right;
  }
  if (kind == "radio") {
    return GetSystemMetricsForDpi(SM_CXMENUCHECK, dpi) + scaled(6) + TextSize(window, shown, DT_SINGLELINE).cx <=
           box.right;
  }
  if (drawn == nullptr) return TextSize(window, shown, line).cx + scaled(4) <= box.right;  // a one-line edit box
  const SIZE text = TextSize(window, drawn->text, line);
  switch (drawn->kind) {
    case ControlKind::Text: return text.cx + (drawn->frame ? scaled(8) : 0) <= box.right && text.cy <= box.bottom;
    case ControlKind::Caption: return TextSize(window, drawn->text, DT_WORDBREAK | DT_NOPREFIX, box.right).cy <= box.bottom;
    case ControlKind::Lamp: return scaled(2 + 18 + 8) + text.cx <= box.right;
    case ControlKind::Numeric: return scaled(drawn->fieldWidth + 6) + text.cx <= box.right;
    default: return text.cx <= box.right;
  }
}

bool NeedsScrolling(int panel, int control) {
  auto box = static_cast<HWND>(CtrlWidget(panel, control));
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  return box != nullptr && GetScrollInfo(box, SB_VERT, &info) && info.nMax >= static_cast<int>(info.nPage);
}

bool SavePanelImage(int, const std::string&) { return false; }

bool PanelShown(int panel) {
  auto window = static_cast<HWND>(PanelWidget(panel));
  return window != nullptr && IsWindowVisible(window);
}

bool PanelBlocked(int panel) {
  auto window = static_cast<HWND>(PanelWidget(panel));
  return window != nullptr && !IsWindowEnabled(window);
}

bool ClickControl(int panel, int control) {
  auto window = static_cast<HWND>(CtrlWidget(panel, control));
  if (window == nullptr) return false;
  // Windows gives a click only to a shown window that takes input, in a panel that does too.
  if (!IsWindowVisible(window) || !IsWindowEnabled(window) || !IsWindowEnabled(GetAncestor(window, GA_ROOT))) {
    return true;
  }
  RECT box;
  GetClientRect(window, &box);
  // A radio button answers on its mark and its text alike; aim near its left edge all the same.
  const bool radio = (GetWindowLongPtrW(window, GWL_STYLE) & BS_TYPEMASK) == BS_RADIOBUTTON;
  const LPARAM at = MAKELPARAM(radio ? std::min<LONG>(8, box.right / 2) : box.right / 2, box.bottom / 2);
  SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(window, WM_LBUTTONUP, 0, at);
  PumpUntilIdle();
  return true;
}

bool PressKey(int panel, int control, const char* keys) {
  Key key;
  HWND target = FocusTarget(panel, control);
  if (target == nullptr || keys == nullptr || !ParseKeys(keys, &key)) return false;
  // Through the message queue, as the keyboard's own messages come, so that the panel's dialog
  // keyboard handling sees them.
  const UINT down = key.alt ? WM_SYSKEYDOWN : WM_KEYDOWN;
  const UINT up = key.alt ? WM_SYSKEYUP : WM_KEYUP;
  const UINT scan = MapVirtualKeyW(key.virtualKey, MAPVK_VK_TO_VSC);
  const LPARAM context = key.alt ? (1 << 29) : 0;
  HeldModifiers held(key.shift, key.alt);
  PostMessageW(target, down, key.virtualKey, 1 | (scan << 16) | context);
  PostMessageW(target, up, key.virtualKey, 1 | (scan << 16) | context | (1u << 30) | (1u << 31));
  PumpUntilIdle();
  return true;
}

bool ShowAndActivate(int panel) {
  auto window = static_cast<HWND>(PanelWidget(panel));
  if (window == nullptr) return false;
  if (!IsWindowVisible(window)) DisplayPanel(panel);
  SetForegroundWindow(window);
  return WaitUntil([window] { return GetActiveWindow() == window; }, 5000);
}

bool PressCloseBox(int panel) {
  auto window = static_cast<HWND>(PanelWidget(panel));
  if (window == nullptr) return false;
  SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  return true;
}

namespace {

struct Poll {
  std::function<void()> call;
  bool running = false;
};

std::map<UINT_PTR, Poll>& Polls() {
  static std::map<UINT_PTR, Poll> polls;
  return polls;
}

void CALLBACK PollTimer(HWND, UINT, UINT_PTR id, DWORD) {
  auto it = Polls().find(id);
  if (it == Polls().end() || it->second.running) return;
  it->second.running = true;
  it->second.call();
  if (auto after = Polls().find(id); after != Polls().end()) after->second.running = false;
}

}  // namespace

struct PopupPoller::Impl {
  UINT_PTR timer = 0;
};

PopupPoller::PopupPoller(std::function<void()> poll) : impl_(std::make_unique<Impl>()) {
  // A thread timer: the message box's and the folder dialog's own loops dispatch it too.
  impl_->timer = SetTimer(nullptr, 0, 10, PollTimer);
  Polls()[impl_->timer] = {std::move(poll), false};
}

PopupPoller::~PopupPoller() {
  KillTimer(nullptr, impl_->timer);
  Polls().erase(impl_->timer);
}

void MessagePopupAnswerer::Poll() {
  if (ready_ && !ready_()) return;
  for (HWND box : UnansweredDialogs()) {
    if (NameField(box) != nullptr) continue;  // a folder chooser
    SetPropW(box, L"qelt5Answered", box);
    messages_.push_back({TextOf(box), MessageText(box)});
    if (beforeAnswer_) beforeAnswer_();
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  }
}

void FolderChooserAnswerer::Poll() {
  for (HWND dialog : UnansweredDialogs()) {
    HWND field = NameField(dialog);
    if (field == nullptr) continue;  // a message box
    SetPropW(dialog, L"qelt5Answered", dialog);
    titles_.push_back(TextOf(dialog));
    if (folder_.empty()) {
      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    } else {
      // A folder's path typed as the name, then the dialog's own button.
      SetWindowTextW(field, WideOfUtf8(folder_).c_str());
      PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    }
  }
}

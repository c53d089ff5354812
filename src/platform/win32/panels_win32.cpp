// Panel services on the Win32 API: panels built from the panel resource file as top-level windows
// holding standard and self-drawn controls, the message loop with the keyboard handling of dialog
// boxes, popups, timers, and the hand-over to the panel thread of calls made on other threads.
#include "platform/panels.h"

#include <windows.h>
#include <commctrl.h>
#include <shobjidl.h>
#include <vsstyle.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/log_mirror.h"
#include "platform/panels_resource.h"
#include "platform/panels_shared.h"
#include "platform/program_dir.h"
#include "platform/serial.h"
#include "platform/win32/known_folder.h"
#include "platform/win32/panels_win32.h"
#include "platform/win32/system_library.h"

namespace {

constexpr UINT kPanelCallsMessage = WM_APP + 1;
constexpr UINT kSerialTasksMessage = WM_APP + 2;
constexpr UINT kDestroyMessage = WM_APP + 3;
// A control's child window id is its id plus this, clear of IDOK and IDCANCEL, which the dialog
// keyboard handling sends for Return and Escape.
constexpr int kChildIdBase = 1000;
constexpr int kTextBoxLineCap = 20000;  // a forgotten loader must not grow without bound
constexpr const wchar_t* kPanelClass = L"Qelt5Panel";
constexpr const wchar_t* kCallClass = L"Qelt5Calls";
constexpr int kButtonIconSize = 16;  // at 96 dpi

struct FontKey {
  double scale = 1.0;
  bool bold = false;
  bool monospace = false;
  auto operator<=>(const FontKey&) const = default;
};

struct Control {
  int id = 0;
  std::string name;
  ControlKind kind = ControlKind::Text;
  HWND window = nullptr;  // none for a timer
  PanelRect geometry;     // as designed, at 96 dpi
  CtrlCallbackPtr callback = nullptr;
  std::string label;      // as last set, "__" mark included, so that it reads back unchanged
  std::string text;       // text and caption: what they show
  FontKey font;
  int textColor = kNoColor;
  bool frame = false;
  bool selectable = false;
  std::string icon;
  HIMAGELIST icons = nullptr;  // a command's icon in each state of the button
  UINT_PTR timerId = 0;
  double interval = 0.0;
  bool timerActive = false;
  TextBoxFlow flow;                  // text box: what its last append left for the next
  std::deque<size_t> lines;          // text box: UTF-16 length of each line, its line break included
};

struct Panel {
  int handle = 0;
  HWND window = nullptr;
  PanelCallbackPtr callback = nullptr;
  int width = 0;  // client size as designed
  int height = 0;
  UINT dpi = 96;
  std::map<int, Control> controls;
  std::vector<int> order;  // control ids as the resource lists them
  std::map<FontKey, HFONT> fonts;
  int defaultButton = 0;
  int focus = 0;           // the control to focus when the window is next activated
  bool popup = false;
  bool placed = false;     // positioned once; later displays keep where the operator put it
};

// A window and what it draws with, destroyed once nothing of it can be running any more.
struct Discarded {
  HWND window = nullptr;
  std::vector<HFONT> fonts;
  std::vector<HIMAGELIST> icons;
};

struct Loop {
  bool quit = false;
  int result = 0;
};

// Touched only on the panel thread; other threads reach it through queued calls.
struct PanelTable {
  std::map<int, std::unique_ptr<Panel>> panels;
  std::vector<int> popups;  // bottom first
  int nextHandle = 1;
  std::vector<Loop*> loops;
  bool quitRequested = false;
  int quitResult = 0;
  bool waitCursor = false;
  int modalBoxes = 0;         // message boxes and folder choosers up
  HWND modalOwner = nullptr;  // the window the innermost of them keeps disabled itself
  UINT_PTR nextTimerId = 1;
  std::map<UINT_PTR, std::pair<int, int>> timers;  // timer id -> panel handle, control id
  std::set<UINT_PTR> ticking;                      // timers whose callback runs now
  std::vector<Discarded> discarded;
};

PanelTable& Table() {
  static PanelTable table;
  return table;
}

std::atomic<DWORD> panelThread{0};
std::atomic<HWND> callWindow{nullptr};

// Calls handed to the panel thread from any thread, run there in the order given. One posted
// message wakes the loop for every call queued until it is handled, so that a burst from the
// worker never fills the thread's message queue.
class CallQueue {
 public:
  explicit CallQueue(UINT message) : message_(message) {}

  void Push(HWND target, std::function<void()> call) {
    bool post = false;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
      post = !posted_;
      posted_ = true;
    }
    if (post && !PostMessageW(target, message_, 0, 0)) {
      std::lock_guard lock(mutex_);
      posted_ = false;
    }
  }
  // The wake-up message has arrived: the next call queued needs a new one.
  void Woken() {
    std::lock_guard lock(mutex_);
    posted_ = false;
  }
  size_t Size() {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }
  // Runs the oldest call; false if there was none. One at a time, so that a call that runs a
  // nested loop cannot overtake the calls queued before it.
  bool RunOne() {
    std::function<void()> call;
    {
      std::lock_guard lock(mutex_);
      if (calls_.empty()) return false;
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    call();
    return true;
  }

 private:
  const UINT message_;
  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
  bool posted_ = false;
};

// Never destroyed: a worker may still queue a call while the process ends.
CallQueue& PanelCalls() {
  static auto* queue = new CallQueue(kPanelCallsMessage);
  return *queue;
}

// The serial layer's input callbacks, kept apart from the panel calls: FlushPanelCalls must never
// run one.
CallQueue& SerialTasks() {
  static auto* queue = new CallQueue(kSerialTasksMessage);
  return *queue;
}

template <typename Call>
int RunOnPanelThread(Call call) {
  if (OnPanelThread()) return call();
  HWND target = callWindow.load();
  if (target == nullptr) return PANEL_ERROR_THREAD;
  PanelCalls().Push(target, [call] { call(); });
  return 0;
}

void Complain(const std::string& message) {
  std::fprintf(stderr, "loaderQelt5: %s\n", message.c_str());
  std::fflush(stderr);
}

int Scaled(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), 96); }

Panel* FindPanel(int handle) {
  auto it = Table().panels.find(handle);
  return it == Table().panels.end() ? nullptr : it->second.get();
}

Panel* PanelOfWindow(HWND window) {
  if (window == nullptr) return nullptr;
  for (auto& [handle, panel] : Table().panels) {
    if (panel->window == window) return panel.get();
  }
  return nullptr;
}

struct Found {
  Panel* panel = nullptr;
  Control* control = nullptr;
};

int FindControl(int handle, int id, Found* found) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  Panel* panel = FindPanel(handle);
  if (panel == nullptr) return PANEL_ERROR_PANEL;
  auto it = panel->controls.find(id);
  if (it == panel->controls.end()) return PANEL_ERROR_CONTROL;
  found->panel = panel;
  found->control = &it->second;
  return 0;
}

// The control whose window is `child` or holds it.
Control* ControlOfWindow(Panel& panel, HWND child) {
  while (child != nullptr && GetAncestor(child, GA_PARENT) != panel.window) child = GetAncestor(child, GA_PARENT);
  if (child == nullptr) return nullptr;
  auto it = panel.controls.find(GetDlgCtrlID(child) - kChildIdBase);
  return it == panel.controls.end() || it->second.window != child ? nullptr : &it->second;
}

void DeliverControlEvent(int handle, int id, int event) {
  Panel* panel = FindPanel(handle);
  if (panel == nullptr) return;
  auto it = panel->controls.find(id);
  if (it == panel->controls.end() || it->second.callback == nullptr) return;
  // The callback may discard this very panel: nothing of it is touched afterwards.
  CtrlCallbackPtr callback = it->second.callback;
  callback(handle, id, event, nullptr, 0, 0);
}

void DeliverPanelClose(int handle) {
  Panel* panel = FindPanel(handle);
  if (panel == nullptr || panel->callback == nullptr) return;
  PanelCallbackPtr callback = panel->callback;
  callback(handle, EVENT_CLOSE, nullptr, 0, 0);
}

// ---- Fonts and geometry, per DPI ---------------------------------------------------------------

LOGFONTW MessageFont(UINT dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
    LOGFONTW font{};
    font.lfHeight = -MulDiv(9, static_cast<int>(dpi), 72);
    font.lfCharSet = DEFAULT_CHARSET;
    wcscpy(font.lfFaceName, L"Segoe UI");
    return font;
  }
  return metrics.lfMessageFont;
}

HFONT FontFor(Panel& panel, const FontKey& key) {
  if (auto it = panel.fonts.find(key); it != panel.fonts.end()) return it->second;
  LOGFONTW font = MessageFont(panel.dpi);
  if (key.monospace) {
    // Consolas where Windows has it; elsewhere any fixed-pitch face of the same size.
    wcscpy(font.lfFaceName, L"Consolas");
    font.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  }
  font.lfHeight = static_cast<LONG>(std::lround(font.lfHeight * key.scale));
  font.lfWeight = key.bold ? FW_BOLD : FW_NORMAL;
  HFONT made = CreateFontIndirectW(&font);
  panel.fonts[key] = made;
  return made;
}

// One line of the control's font, in pixels.
int LineHeight(HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return metrics.tmHeight;
}

// Where the control's window lies, scaled for the panel's DPI. Edges are scaled, not sizes, so that
// controls designed edge to edge stay so.
RECT ChildBounds(Panel& panel, const Control& control) {
  const PanelRect& g = control.geometry;
  RECT bounds{Scaled(g.x, panel.dpi), Scaled(g.y, panel.dpi), Scaled(g.x + g.width, panel.dpi),
              Scaled(g.y + g.height, panel.dpi)};
  // A selectable text is a one-line edit box, which cannot centre its line itself.
  if (control.kind == ControlKind::Text && control.selectable) {
    const int line = LineHeight(FontFor(panel, control.font)) + (control.frame ? Scaled(6, panel.dpi) : 0);
    const int height = bounds.bottom - bounds.top;
    if (line < height) {
      bounds.top += (height - line) / 2;
      bounds.bottom = bounds.top + line;
    }
  }
  return bounds;
}

// Sizes the window so that its client area is the panel's, scaled; corrected once against the
// frame Windows really draws, which may differ from what it predicts for another DPI.
void FitWindow(const Panel& panel, const RECT* position) {
  RECT frame{0, 0, Scaled(panel.width, panel.dpi), Scaled(panel.height, panel.dpi)};
  AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(panel.window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(panel.window, GWL_EXSTYLE)), panel.dpi);
  const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (position == nullptr ? SWP_NOMOVE : 0);
  SetWindowPos(panel.window, nullptr, position != nullptr ? position->left : 0, position != nullptr ? position->top : 0,
               frame.right - frame.left, frame.bottom - frame.top, flags);
  RECT client{}, outer{};
  GetClientRect(panel.window, &client);
  GetWindowRect(panel.window, &outer);
  const int dx = Scaled(panel.width, panel.dpi) - client.right;
  const int dy = Scaled(panel.height, panel.dpi) - client.bottom;
  if (dx != 0 || dy != 0) {
    SetWindowPos(panel.window, nullptr, 0, 0, outer.right - outer.left + dx, outer.bottom - outer.top + dy,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  }
}

void SetButtonIcon(Panel& panel, Control& control) {
  if (control.icon.empty() || control.window == nullptr) return;
  const int size = Scaled(kButtonIconSize, panel.dpi);
  // One image per state of the button (normal, hot, pressed, disabled, default, the sixth):
  // a single icon would be greyed into a blot when the button is dimmed.
  HIMAGELIST icons = ImageList_Create(size, size, ILC_COLOR32, 6, 0);
  for (int state = PBS_NORMAL; state <= PBS_DEFAULTED_ANIMATING; ++state) {
    HICON icon = MakeButtonIcon(control.icon, size, state == PBS_DISABLED);
    ImageList_AddIcon(icons, icon);
    DestroyIcon(icon);
  }
  BUTTON_IMAGELIST list{icons, {0, 0, 0, 0}, BUTTON_IMAGELIST_ALIGN_LEFT};
  SendMessageW(control.window, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&list));
  if (control.icons != nullptr) ImageList_Destroy(control.icons);
  control.icons = icons;
}

// Lays the panel out again for `dpi`: window size, every control's place and font, the icons.
void ApplyDpi(Panel& panel, UINT dpi, const RECT* suggested) {
  panel.dpi = dpi;
  std::map<FontKey, HFONT> old;
  old.swap(panel.fonts);
  for (int id : panel.order) {
    Control& control = panel.controls[id];
    if (control.window == nullptr) continue;
    const RECT bounds = ChildBounds(panel, control);
    MoveWindow(control.window, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
    SendMessageW(control.window, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(panel, control.font)), TRUE);
    SetButtonIcon(panel, control);
  }
  for (auto& [key, font] : old) DeleteObject(font);
  FitWindow(panel, suggested);
}

// ---- Popups, modality and focus ----------------------------------------------------------------

// Where a popup or a message box should sit: over the topmost popup, else over a shown panel.
HWND OwnerWindow(int except) {
  PanelTable& t = Table();
  for (auto it = t.popups.rbegin(); it != t.popups.rend(); ++it) {
    Panel* p = FindPanel(*it);
    if (*it != except && p != nullptr && IsWindowVisible(p->window)) return p->window;
  }
  for (auto& [handle, panel] : t.panels) {
    if (handle != except && IsWindowVisible(panel->window) && !panel->popup) return panel->window;
  }
  return nullptr;
}

// Only the topmost popup takes input, or every panel when there is none; none while a message box
// or folder chooser is up (whose own loop keeps its owner disabled, so that one is left to it).
void UpdateModality() {
  PanelTable& t = Table();
  const int top = t.popups.empty() ? 0 : t.popups.back();
  for (auto& [handle, panel] : t.panels) {
    if (t.modalBoxes > 0 && panel->window == t.modalOwner) continue;
    const bool takesInput = t.modalBoxes == 0 && (top == 0 || handle == top);
    if ((IsWindowEnabled(panel->window) != FALSE) == takesInput) continue;
    // Disabling a window takes the focus from it before it is deactivated: what had the focus is
    // kept now, so that it has it again when the popup or message above has gone.
    if (!takesInput) {
      if (Control* focused = ControlOfWindow(*panel, GetFocus())) panel->focus = focused->id;
    }
    EnableWindow(panel->window, takesInput);
  }
}

void Activate(HWND window) {
  if (window != nullptr && IsWindowVisible(window)) SetForegroundWindow(window);
}

// Over the middle of `over`, else of the screen's work area, and inside that area.
void CenterOn(HWND window, HWND over) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromWindow(over != nullptr ? over : window, MONITOR_DEFAULTTOPRIMARY), &info);
  const RECT area = info.rcWork;
  RECT centre = area;
  if (over != nullptr) GetWindowRect(over, &centre);
  RECT own{};
  GetWindowRect(window, &own);
  const int width = own.right - own.left, height = own.bottom - own.top;
  int x = (centre.left + centre.right - width) / 2;
  int y = (centre.top + centre.bottom - height) / 2;
  x = std::clamp<int>(x, area.left, std::max<int>(area.left, area.right - width));
  y = std::clamp<int>(y, area.top, std::max<int>(area.top, area.bottom - height));
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void DropPopup(int handle) {
  PanelTable& t = Table();
  std::erase(t.popups, handle);
  // The window below takes input again before this one goes, so that Windows hands the
  // activation back to it rather than to another program.
  UpdateModality();
  if (Panel* p = FindPanel(handle)) {
    ShowWindow(p->window, SW_HIDE);
    p->popup = false;
  }
}

bool CanTakeFocus(HWND window) { return window != nullptr && IsWindowVisible(window) && IsWindowEnabled(window); }

// Moves the keyboard focus off `control` if it has it, as a dialog box does, so that the keyboard
// keeps working when a focused button is dimmed or hidden.
void MoveFocusOff(Panel& panel, Control& control) {
  if (GetFocus() != control.window) return;
  HWND next = GetNextDlgTabItem(panel.window, control.window, FALSE);
  SetFocus(next != nullptr && next != control.window ? next : panel.window);
}

void RestoreFocus(Panel& panel) {
  HWND target = nullptr;
  if (auto it = panel.controls.find(panel.focus); it != panel.controls.end() && CanTakeFocus(it->second.window)) {
    target = it->second.window;
  }
  if (target == nullptr) target = GetNextDlgTabItem(panel.window, nullptr, FALSE);
  SetFocus(target != nullptr ? target : panel.window);
}

// Radio buttons are reached with Tab at the checked one of their group, as in every Windows
// dialog (arrow keys move within the group); a group with none checked is reached at its first.
void UpdateRadioTabStops(Panel& panel) {
  std::vector<HWND> group;
  bool anyChecked = false;
  auto close = [&] {
    if (!group.empty() && !anyChecked) {
      SetWindowLongPtrW(group.front(), GWL_STYLE, GetWindowLongPtrW(group.front(), GWL_STYLE) | WS_TABSTOP);
    }
    group.clear();
    anyChecked = false;
  };
  for (int id : panel.order) {
    const Control& control = panel.controls[id];
    if (control.window == nullptr || control.kind == ControlKind::Frame || control.kind == ControlKind::Separator) {
      continue;
    }
    if (control.kind != ControlKind::Radio) {
      close();
      continue;
    }
    const bool checked = SendMessageW(control.window, BM_GETCHECK, 0, 0) == BST_CHECKED;
    LONG_PTR style = GetWindowLongPtrW(control.window, GWL_STYLE);
    style = checked ? style | WS_TABSTOP : style & ~static_cast<LONG_PTR>(WS_TABSTOP);
    SetWindowLongPtrW(control.window, GWL_STYLE, style);
    group.push_back(control.window);
    anyChecked = anyChecked || checked;
  }
  close();
}

// While a message box or the folder chooser is up, no panel takes input; its owner is disabled
// and enabled again by the box's own loop, which then hands the activation back to it.
class ModalScope {
 public:
  ModalScope() : owner_(OwnerWindow(0)), previousOwner_(Table().modalOwner) {
    PanelTable& t = Table();
    ++t.modalBoxes;
    t.modalOwner = owner_;
    UpdateModality();
  }
  ~ModalScope() {
    PanelTable& t = Table();
    --t.modalBoxes;
    t.modalOwner = previousOwner_;
    UpdateModality();
    if (HWND top = OwnerWindow(0); top != nullptr && GetForegroundWindow() != top) Activate(top);
  }
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;
  HWND owner() const { return owner_; }

 private:
  HWND owner_;
  HWND previousOwner_;
};

void ShowMessageBox(const std::string& title, const std::string& text, UINT icon) {
  ModalScope scope;
  MessageBoxW(scope.owner(), WideOfUtf8(text).c_str(), WideOfUtf8(title).c_str(), MB_OK | icon | MB_SETFOREGROUND);
}

// A GUI program has no console to read its standard error on: what goes wrong with the panels is
// also said in a message box.
void ComplainInBox(const std::string& message) {
  Complain(message);
  if (OnPanelThread()) ShowMessageBox("loaderQelt5", message, MB_ICONERROR);
}

// ---- Text boxes --------------------------------------------------------------------------------

// Appends `utf8`, CR and CRLF turned into line breaks; keeps the last kTextBoxLineCap lines, at
// most kTextBoxCharacterCap characters (whole lines go, the oldest first), and the end in view.
void AppendToTextBox(Control& control, const std::string& utf8) {
  const std::string text = JoinLineBreaks(utf8, &control.flow);
  if (text.empty()) return;
  std::wstring lines;
  for (wchar_t c : WideOfUtf8(text)) {
    if (c == L'\n') {
      lines += L"\r\n";
      control.lines.back() += 2;
      control.lines.push_back(0);
    } else {
      lines += c;
      control.lines.back() += 1;
    }
  }
  HWND box = control.window;
  int end = GetWindowTextLengthW(box);
  SendMessageW(box, EM_SETSEL, end, end);
  SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(lines.c_str()));
  const size_t held = static_cast<size_t>(GetWindowTextLengthW(box));
  const size_t keep = held > kTextBoxCharacterCap ? kTextBoxTrimmedSize : held;
  size_t dropped = 0;
  // The last line stays whatever its length: JoinLineBreaks keeps it short.
  while (control.lines.size() > 1 && (control.lines.size() > kTextBoxLineCap || held - dropped > keep)) {
    dropped += control.lines.front();
    control.lines.pop_front();
  }
  if (dropped > 0) {
    SendMessageW(box, EM_SETSEL, 0, static_cast<LPARAM>(dropped));
    SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
  }
  end = GetWindowTextLengthW(box);
  SendMessageW(box, EM_SETSEL, end, end);
  SendMessageW(box, EM_SCROLLCARET, 0, 0);
  MirrorToStandardError(Mirrored::kLog, control.name, text);
}

void ClearTextBox(Control& control) {
  SetWindowTextW(control.window, L"");
  control.lines.assign(1, 0);
  control.flow = {};
}

std::string WindowText(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return Utf8OfWide(text);
}

std::string TextBoxText(HWND box) {
  std::string text = WindowText(box);
  std::erase(text, '\r');  // every CR in the box is half of a line break
  return text;
}

// A read-only log box takes arrow and typing keys only: Tab, Return and Escape stay with the
// panel's keyboard handling, where a multi-line edit box would swallow them.
LRESULT CALLBACK TextBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  if (message == WM_GETDLGCODE) return DLGC_WANTARROWS | DLGC_WANTCHARS;
  return DefSubclassProc(window, message, wParam, lParam);
}

// ---- Making the controls -----------------------------------------------------------------------

HWND MakeChild(Panel& panel, const Control& control, const wchar_t* windowClass, const std::string& text,
               DWORD style, DWORD exStyle = 0) {
  const RECT bounds = ChildBounds(panel, control);
  return CreateWindowExW(exStyle, windowClass, WideOfUtf8(text).c_str(), style, bounds.left, bounds.top,
                         bounds.right - bounds.left, bounds.bottom - bounds.top, panel.window,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(kChildIdBase + control.id)),
                         GetModuleHandleW(nullptr), nullptr);
}

HWND MakeDrawn(Panel& panel, const Control& control, DrawnState state, DWORD style) {
  state.kind = control.kind;
  state.textColor = control.textColor;
  return CreateDrawnControl(panel.window, kChildIdBase + control.id, state, style, ChildBounds(panel, control));
}

void StartTimer(Control& control) {
  const UINT milliseconds =
      std::max<UINT>(USER_TIMER_MINIMUM, static_cast<UINT>(std::lround(control.interval * 1000.0)));
  SetTimer(callWindow.load(), control.timerId, milliseconds, nullptr);
  control.timerActive = true;
}

void StopTimer(Control& control) {
  KillTimer(callWindow.load(), control.timerId);
  control.timerActive = false;
}

// The lit dot of an activity row for `value`, which counts on and on.
int DotOf(int value, int count) { return ((value % count) + count) % count; }

DWORD AlignStyle(TextAlign align) {
  switch (align) {
    case TextAlign::kCenter: return ES_CENTER;
    case TextAlign::kRight: return ES_RIGHT;
    default: return ES_LEFT;
  }
}

// Makes one control's window (none for a timer). `groupStart`: the first of a keyboard group.
Control BuildControl(Panel& panel, const ControlDef& def, CtrlCallbackPtr callback, bool groupStart) {
  Control c;
  c.id = def.id;
  c.name = def.name;
  c.kind = def.kind;
  c.geometry = def.geometry;
  c.callback = callback;
  c.label = def.label;
  c.font = {def.fontScale, def.bold, def.monospace};
  c.textColor = def.color;
  c.frame = def.frame;
  c.selectable = def.selectable;
  const DWORD style = WS_CHILD | WS_CLIPSIBLINGS | (def.visible ? WS_VISIBLE : 0) | (def.dimmed ? WS_DISABLED : 0) |
                      (groupStart ? WS_GROUP : 0);
  // What a drawn control shows: the label (without its shortcut mark) unless it is a text.
  DrawnState drawn;
  drawn.text = WideOfUtf8(PlainLabelText(def.label));
  drawn.align = def.align;
  drawn.frame = def.frame;
  drawn.fill = def.fill;
  switch (def.kind) {
    case ControlKind::Command:
      c.icon = def.icon;
      c.window = MakeChild(panel, c, WC_BUTTONW, MnemonicText(def.label),
                           style | WS_TABSTOP | (def.isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON));
      if (def.isDefault) panel.defaultButton = def.id;
      break;
    case ControlKind::Radio:
      c.window = MakeChild(panel, c, WC_BUTTONW, MnemonicText(def.label), style | WS_TABSTOP | BS_RADIOBUTTON);
      SendMessageW(c.window, BM_SETCHECK, def.value != 0.0 ? BST_CHECKED : BST_UNCHECKED, 0);
      break;
    case ControlKind::Timer:
      c.timerId = Table().nextTimerId++;
      c.interval = def.interval;
      Table().timers[c.timerId] = {panel.handle, def.id};
      if (def.enabled) StartTimer(c);
      return c;
    case ControlKind::Text:
      c.text = def.text;
      if (def.selectable) {
        c.window = MakeChild(panel, c, WC_EDITW, def.text, style | ES_READONLY | ES_AUTOHSCROLL | AlignStyle(def.align),
                             def.frame ? WS_EX_CLIENTEDGE : 0);
      } else {
        drawn.text = WideOfUtf8(def.text);
        c.window = MakeDrawn(panel, c, drawn, style);
      }
      break;
    case ControlKind::Caption:
      c.text = PlainLabelText(def.label);
      drawn.wrap = true;
      c.window = MakeDrawn(panel, c, drawn, style);
      break;
    case ControlKind::TextBox:
      c.window = MakeChild(panel, c, WC_EDITW, "",
                           style | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                           WS_EX_CLIENTEDGE);
      SendMessageW(c.window, EM_SETLIMITTEXT, 0, 0);  // else 32767 characters
      SetWindowSubclass(c.window, TextBoxProc, 0, 0);
      c.lines.assign(1, 0);
      break;
    case ControlKind::Gauge:
      drawn.minimum = def.minimum;
      drawn.maximum = def.maximum;
      drawn.value = std::clamp(static_cast<int>(std::lround(def.value)), def.minimum, def.maximum);
      c.window = MakeDrawn(panel, c, drawn, style);
      break;
    case ControlKind::Numeric:
      drawn.real = def.value;
      drawn.precision = def.precision;
      drawn.fieldWidth = def.fieldWidth;
      c.window = MakeDrawn(panel, c, drawn, style);
      break;
    case ControlKind::Lamp:
      drawn.on = def.value != 0.0;
      c.window = MakeDrawn(panel, c, drawn, style);
      break;
    case ControlKind::Activity:
      drawn.count = def.count;
      drawn.value = DotOf(static_cast<int>(def.value), def.count);
      c.window = MakeDrawn(panel, c, drawn, style);
      break;
    case ControlKind::Frame:
    case ControlKind::Separator:
      c.window = MakeDrawn(panel, c, drawn, style);
      break;
  }
  if (c.window != nullptr) SendMessageW(c.window, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(panel, c.font)), FALSE);
  if (def.kind == ControlKind::TextBox && !def.text.empty()) AppendToTextBox(c, def.text);
  SetButtonIcon(panel, c);
  return c;
}

// ---- Values and attributes ---------------------------------------------------------------------

int SetIntValue(int handle, int id, int value) {
  Found f;
  if (int rc = FindControl(handle, id, &f)) return rc;
  Control& c = *f.control;
  if (c.kind == ControlKind::Radio) {
    SendMessageW(c.window, BM_SETCHECK, value != 0 ? BST_CHECKED : BST_UNCHECKED, 0);
    UpdateRadioTabStops(*f.panel);
    return 0;
  }
  DrawnState* state = DrawnOf(c.window);
  if (state == nullptr) return PANEL_ERROR_TYPE;
  switch (c.kind) {
    case ControlKind::Lamp: state->on = value != 0; break;
    case ControlKind::Gauge: state->value = std::clamp(value, state->minimum, state->maximum); break;
    case ControlKind::Activity: state->value = DotOf(value, state->count); break;
    case ControlKind::Numeric: state->real = value; break;
    default: return PANEL_ERROR_TYPE;
  }
  Redraw(c.window);
  return 0;
}

int SetRealValue(int handle, int id, double value) {
  Found f;
  if (int rc = FindControl(handle, id, &f)) return rc;
  if (f.control->kind == ControlKind::Numeric) {
    if (DrawnState* state = DrawnOf(f.control->window)) {
      state->real = value;
      Redraw(f.control->window);
    }
    return 0;
  }
  if (!std::isfinite(value) || std::fabs(value) > 1e9) return PANEL_ERROR_TYPE;
  return SetIntValue(handle, id, static_cast<int>(std::lround(value)));
}

void ShowText(Control& control, const std::string& text) {
  control.text = text;
  if (DrawnState* state = DrawnOf(control.window)) {
    state->text = WideOfUtf8(text);
    Redraw(control.window);
  }
  SetWindowTextW(control.window, WideOfUtf8(text).c_str());
}

int SetTextValue(int handle, int id, const std::string& text) {
  Found f;
  if (int rc = FindControl(handle, id, &f)) return rc;
  Control& c = *f.control;
  switch (c.kind) {
    case ControlKind::Text: ShowText(c, text); return 0;
    case ControlKind::Caption:
      c.label = text;
      ShowText(c, PlainLabelText(text));
      return 0;
    case ControlKind::TextBox: AppendToTextBox(c, text); return 0;
    default: return PANEL_ERROR_TYPE;
  }
}

int SetIntAttribute(int handle, int id, int attribute, int value) {
  Found f;
  if (int rc = FindControl(handle, id, &f)) return rc;
  Control& c = *f.control;
  if (c.kind == ControlKind::Timer) {
    if (attribute != ATTR_ENABLED) return PANEL_ERROR_TYPE;
    if (value != 0 && !c.timerActive) StartTimer(c);
    if (value == 0) StopTimer(c);
    return 0;
  }
  HWND w = c.window;
  DrawnState* state = DrawnOf(w);
  switch (attribute) {
    case ATTR_DIMMED:
      if (value != 0) MoveFocusOff(*f.panel, c);
      EnableWindow(w, value == 0);
      return 0;
    case ATTR_VISIBLE:
      if (value == 0) MoveFocusOff(*f.panel, c);
      ShowWindow(w, value != 0 ? SW_SHOW : SW_HIDE);
      return 0;
    case ATTR_TEXT_COLOR:
      c.textColor = value & 0xFFFFFF;
      if (state != nullptr) state->textColor = c.textColor;
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case ATTR_TEXT_BOLD:
      c.font.bold = value != 0;
      SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(*f.panel, c.font)), TRUE);
      return 0;
    case ATTR_FILL_COLOR:
      if (state == nullptr || (c.kind != ControlKind::Gauge && c.kind != ControlKind::Lamp)) return PANEL_ERROR_TYPE;
      state->fill = value & 0xFFFFFF;
      Redraw(w);
      return 0;
    default: return PANEL_ERROR_TYPE;
  }
}

int SetTextAttribute(int handle, int id, int attribute, const std::string& text) {
  Found f;
  if (int rc = FindControl(handle, id, &f)) return rc;
  if (attribute != ATTR_LABEL_TEXT) return PANEL_ERROR_TYPE;
  Control& c = *f.control;
  switch (c.kind) {
    case ControlKind::Command:
    case ControlKind::Radio: SetWindowTextW(c.window, WideOfUtf8(MnemonicText(text)).c_str()); break;
    case ControlKind::Lamp:
    case ControlKind::Gauge:
    case ControlKind::Numeric:
    case ControlKind::Caption: ShowText(c, PlainLabelText(text)); break;
    default: return PANEL_ERROR_TYPE;
  }
  c.label = text;
  return 0;
}

// ---- Window procedures -------------------------------------------------------------------------

LRESULT ControlColors(Panel* panel, HDC dc, HWND child) {
  Control* control = panel != nullptr ? ControlOfWindow(*panel, child) : nullptr;
  // The log and a framed text are fields on the window colour; the rest lies on the panel.
  const bool field = control != nullptr && (control->kind == ControlKind::TextBox || control->frame);
  if (control != nullptr && control->textColor != kNoColor && IsWindowEnabled(child)) {
    SetTextColor(dc, ColorRefOf(control->textColor));
  }
  const int background = field ? COLOR_WINDOW : COLOR_BTNFACE;
  SetBkColor(dc, GetSysColor(background));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(background));
}

LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const int handle = static_cast<int>(GetWindowLongPtrW(window, GWLP_USERDATA));
  Panel* panel = handle > 0 ? FindPanel(handle) : nullptr;
  if (panel == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_COMMAND: {
      const int child = LOWORD(wParam);
      if (child == IDCANCEL && panel->popup) {  // Escape
        DeliverPanelClose(handle);
        return 0;
      }
      auto it = panel->controls.find(child - kChildIdBase);
      if (HIWORD(wParam) != BN_CLICKED || it == panel->controls.end()) return 0;
      Control& control = it->second;
      if (!CanTakeFocus(control.window)) return 0;
      if (control.kind == ControlKind::Radio) {
        SendMessageW(control.window, BM_SETCHECK, BST_CHECKED, 0);
        UpdateRadioTabStops(*panel);
      }
      if (control.kind == ControlKind::Command || control.kind == ControlKind::Radio) {
        DeliverControlEvent(handle, control.id, EVENT_COMMIT);
      }
      return 0;
    }
    case WM_CLOSE:  // the close box, Alt+F4: the program decides
      DeliverPanelClose(handle);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        if (Control* focused = ControlOfWindow(*panel, GetFocus())) panel->focus = focused->id;
      } else if (HIWORD(wParam) == 0) {  // not minimised
        RestoreFocus(*panel);
      }
      return 0;
    case WM_NEXTDLGCTL: {
      HWND focus = GetFocus();
      if (focus != nullptr && !IsChild(window, focus)) focus = nullptr;
      HWND target = LOWORD(lParam) != 0 ? reinterpret_cast<HWND>(wParam)
                                        : GetNextDlgTabItem(window, focus, wParam != 0);
      if (target != nullptr) SetFocus(target);
      return 0;
    }
    case DM_GETDEFID: {
      // Return presses the panel's default button wherever the focus is, and nothing on a panel
      // without one: on the main panel the focused button may be Stop, and a Return meant for
      // something else must not end an update.
      auto it = panel->controls.find(panel->defaultButton);
      if (it == panel->controls.end() || !CanTakeFocus(it->second.window)) return 0;
      return MAKELRESULT(kChildIdBase + panel->defaultButton, DC_HASDEFID);
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
      return ControlColors(panel, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_SETCURSOR:
      if (Table().waitCursor && Table().modalBoxes == 0) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_DPICHANGED:
      ApplyDpi(*panel, HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void TimerTick(UINT_PTR timerId) {
  PanelTable& t = Table();
  auto it = t.timers.find(timerId);
  // A tick may still be queued for a timer stopped meanwhile; and a callback that runs a nested
  // loop is not ticked again from inside it.
  if (it == t.timers.end() || t.ticking.count(timerId) != 0) return;
  const auto [handle, id] = it->second;
  Found f;
  if (FindControl(handle, id, &f) != 0 || !f.control->timerActive) return;
  t.ticking.insert(timerId);
  DeliverControlEvent(handle, id, EVENT_TIMER_TICK);
  t.ticking.erase(timerId);
}

LRESULT CALLBACK CallProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kPanelCallsMessage:
      PanelCalls().Woken();
      while (PanelCalls().RunOne()) {
      }
      return 0;
    case kSerialTasksMessage:
      SerialTasks().Woken();
      while (SerialTasks().RunOne()) {
      }
      return 0;
    case kDestroyMessage:
      DestroyDiscardedWindows();
      return 0;
    case WM_TIMER:
      TimerTick(wParam);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

void RegisterWindowClasses() {
  WNDCLASSEXW panelClass{};
  panelClass.cbSize = sizeof panelClass;
  panelClass.lpfnWndProc = PanelProc;
  panelClass.hInstance = GetModuleHandleW(nullptr);
  panelClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  panelClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  // The program's icon, where its resources have one (the window's title bar and task bar).
  panelClass.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  panelClass.hIconSm = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                     GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  panelClass.lpszClassName = kPanelClass;
  RegisterClassExW(&panelClass);

  WNDCLASSEXW callClass{};
  callClass.cbSize = sizeof callClass;
  callClass.lpfnWndProc = CallProc;
  callClass.hInstance = GetModuleHandleW(nullptr);
  callClass.lpszClassName = kCallClass;
  RegisterClassExW(&callClass);
  RegisterDrawnControlClass();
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

// An arrow key in a group of radio buttons moves to the next one and chooses it, as in every
// Windows dialog. Windows does that itself only for its automatic radio buttons, which would also
// switch the others off, and that is the program's to do.
bool ChooseRadioByArrow(const MSG& message) {
  if (message.message != WM_KEYDOWN) return false;
  const bool previous = message.wParam == VK_UP || message.wParam == VK_LEFT;
  if (!previous && message.wParam != VK_DOWN && message.wParam != VK_RIGHT) return false;
  Panel* panel = PanelOfWindow(GetAncestor(message.hwnd, GA_ROOT));
  Control* from = panel != nullptr ? ControlOfWindow(*panel, message.hwnd) : nullptr;
  if (from == nullptr || from->kind != ControlKind::Radio) return false;
  Control* to = ControlOfWindow(*panel, GetNextDlgGroupItem(panel->window, from->window, previous));
  if (to == nullptr || to == from || to->kind != ControlKind::Radio) return true;
  const bool choose = SendMessageW(to->window, BM_GETCHECK, 0, 0) != BST_CHECKED;
  // Checked before the focus moves, so that the button does not report the focus as a click.
  if (choose) {
    SendMessageW(to->window, BM_SETCHECK, BST_CHECKED, 0);
    UpdateRadioTabStops(*panel);
  }
  SetFocus(to->window);
  if (choose) DeliverControlEvent(panel->handle, to->id, EVENT_COMMIT);
  return true;
}

// One character upper-cased as the system does it (CharUpperW takes a lone character in place of
// a pointer).
wchar_t UpperCase(WPARAM character) {
  return static_cast<wchar_t>(reinterpret_cast<UINT_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(character & 0xFFFF))));
}

// The letter that `label` marks as its shortcut ("__X"), upper-cased; 0 if none.
wchar_t ShortcutOf(const std::string& label) {
  const std::wstring text = WideOfUtf8(MnemonicText(label));
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != L'&') continue;
    if (text[i + 1] != L'&') return UpperCase(text[i + 1]);
    ++i;
  }
  return 0;
}

// Shortcuts, as the Linux window takes them: Alt and the letter presses a button where the focus is,
// without moving the focus, so that one the program refuses (Quit while an instrument is bound)
// changes nothing; a radio button's shortcut still takes it there and chooses it, as a dialog box
// does. A letter without Alt is no shortcut: with the focus on Stop it would end an update.
// True if the message was taken here.
bool TakeShortcut(const MSG& message) {
  if (message.message != WM_SYSCHAR && message.message != WM_CHAR) return false;
  HWND root = GetAncestor(message.hwnd, GA_ROOT);
  Panel* panel = PanelOfWindow(root);
  if (panel == nullptr) return false;
  if (message.message == WM_CHAR) {
    const LRESULT code =
        SendMessageW(message.hwnd, WM_GETDLGCODE, message.wParam, reinterpret_cast<LPARAM>(&message));
    if ((code & (DLGC_WANTCHARS | DLGC_WANTMESSAGE)) != 0 || message.wParam < L' ') return false;
    DispatchMessageW(&message);  // to the focused control, which types nothing
    return true;
  }
  if (!IsWindowEnabled(root)) return false;
  const wchar_t key = UpperCase(message.wParam);
  for (int id : panel->order) {
    Control& control = panel->controls[id];
    if (control.kind != ControlKind::Command && control.kind != ControlKind::Radio) continue;
    if (!CanTakeFocus(control.window) || ShortcutOf(control.label) != key) continue;
    if (control.kind != ControlKind::Command) return false;  // the dialog keyboard handling's
    DeliverControlEvent(panel->handle, id, EVENT_COMMIT);
    return true;
  }
  return false;
}

// A small owner of a COM interface.
template <typename Interface>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  Interface** Out() { return &pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  Interface* Get() const { return pointer_; }

 private:
  Interface* pointer_ = nullptr;
};

}  // namespace

bool OnPanelThread() {
  const DWORD thread = panelThread.load();
  return thread != 0 && thread == GetCurrentThreadId();
}

void QueueSerialTask(std::function<void()> task) {
  if (HWND target = callWindow.load()) SerialTasks().Push(target, std::move(task));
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

void DestroyDiscardedWindows() {
  std::vector<Discarded> discarded;
  discarded.swap(Table().discarded);
  for (Discarded& d : discarded) {
    DestroyWindow(d.window);
    for (HFONT font : d.fonts) DeleteObject(font);
    for (HIMAGELIST icons : d.icons) ImageList_Destroy(icons);
  }
}

void InitUserInterface(int& argc, char** argv) {
  TakeWideArguments(argc, argv);
  if (panelThread.load() != 0) return;
  panelThread.store(GetCurrentThreadId());
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  // The folder chooser is a COM object that wants a single-threaded apartment.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  RegisterWindowClasses();
  callWindow.store(CreateWindowExW(0, kCallClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr));
  // The serial layer watches its ports from threads of its own; their input callbacks come through
  // the message loop, in order, on a queue of their own.
  SetComCallbackRunner(QueueSerialTask);
}

void CloseUserInterface() {
  if (!OnPanelThread()) return;
  std::vector<int> handles;
  for (auto& [handle, panel] : Table().panels) handles.push_back(handle);
  for (int handle : handles) DiscardPanel(handle);
  SetWaitCursor(0);
  DestroyDiscardedWindows();
}

int LoadPanel(int /*parentPanel: every panel is a top-level window*/, const char* file, int resource) {
  if (!OnPanelThread()) {
    Complain("panels can only be loaded on the panel thread, after InitUserInterface");
    return PANEL_ERROR_THREAD;
  }
  LoadedPanel loaded;
  std::string error;
  if (int rc = ReadPanel(file, resource, &loaded, &error)) {
    ComplainInBox(error);
    return rc;
  }
  const PanelDef& def = loaded.def;
  PanelTable& t = Table();

  const DWORD style = WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | (def.dialog ? WS_POPUP : WS_MINIMIZEBOX);
  const DWORD exStyle = WS_EX_CONTROLPARENT | (def.dialog ? WS_EX_DLGMODALFRAME : 0);
  HWND window = CreateWindowExW(exStyle, kPanelClass, WideOfUtf8(def.title).c_str(), style, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    ComplainInBox("cannot make the window of panel " + def.name + " (Windows error " +
                  std::to_string(GetLastError()) + ")");
    return PANEL_ERROR_THREAD;
  }
  const int handle = t.nextHandle++;
  auto panel = std::make_unique<Panel>();
  panel->handle = handle;
  panel->window = window;
  panel->callback = loaded.callback;
  panel->width = def.width;
  panel->height = def.height;
  panel->dpi = GetDpiForWindow(window) != 0 ? GetDpiForWindow(window) : 96;
  bool previousWasRadio = false;
  for (size_t i = 0; i < def.controls.size(); ++i) {
    const ControlDef& control = def.controls[i];
    const bool decoration = control.kind == ControlKind::Frame || control.kind == ControlKind::Separator;
    const bool radio = control.kind == ControlKind::Radio;
    const bool groupStart = !decoration && control.kind != ControlKind::Timer && (!radio || !previousWasRadio);
    if (!decoration && control.kind != ControlKind::Timer) previousWasRadio = radio;
    panel->controls[control.id] = BuildControl(*panel, control, loaded.controlCallbacks[i], groupStart);
    panel->order.push_back(control.id);
  }
  // Decorations lie under what they frame; the others keep the resource's order, which is the
  // order Tab follows.
  for (int id : panel->order) {
    const Control& control = panel->controls[id];
    if (control.kind == ControlKind::Frame || control.kind == ControlKind::Separator) {
      SetWindowPos(control.window, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
  }
  UpdateRadioTabStops(*panel);
  FitWindow(*panel, nullptr);
  SetWindowLongPtrW(window, GWLP_USERDATA, handle);
  t.panels[handle] = std::move(panel);
  UpdateModality();
  return handle;
}

int DisplayPanel(int handle) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  Panel* p = FindPanel(handle);
  if (p == nullptr) return PANEL_ERROR_PANEL;
  if (!p->placed) {
    CenterOn(p->window, nullptr);
    p->placed = true;
  }
  ShowWindow(p->window, SW_SHOW);
  UpdateModality();
  if (IsWindowEnabled(p->window)) Activate(p->window);
  return 0;
}

int DiscardPanel(int handle) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  PanelTable& t = Table();
  Panel* p = FindPanel(handle);
  if (p == nullptr) return PANEL_ERROR_PANEL;
  const bool wasActive = GetActiveWindow() == p->window;
  DropPopup(handle);
  Discarded discarded{p->window, {}, {}};
  for (auto& [id, control] : p->controls) {
    if (control.timerId != 0) {
      StopTimer(control);
      t.timers.erase(control.timerId);
    }
    if (control.icons != nullptr) discarded.icons.push_back(control.icons);
  }
  for (auto& [key, font] : p->fonts) discarded.fonts.push_back(font);
  SetWindowLongPtrW(p->window, GWLP_USERDATA, 0);
  ShowWindow(p->window, SW_HIDE);
  // Destroyed later, not now: the caller may be running inside a notification of one of its
  // buttons, whose window must outlive it.
  t.discarded.push_back(std::move(discarded));
  PostMessageW(callWindow.load(), kDestroyMessage, 0, 0);
  t.panels.erase(handle);
  if (wasActive) Activate(OwnerWindow(0));
  return 0;
}

int RunUserInterface() {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  PanelTable& t = Table();
  t.quitRequested = false;
  Loop loop;
  t.loops.push_back(&loop);
  MSG message;
  while (!loop.quit) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {  // WM_QUIT ends every loop, so the loops around this one see it too
      if (t.loops.size() > 1) PostQuitMessage(static_cast<int>(message.wParam));
      loop.result = static_cast<int>(message.wParam);
      break;
    }
    if (got == -1) break;
    DispatchPanelMessage(message);
  }
  t.loops.pop_back();
  return loop.result;
}

int QuitUserInterface(int result) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  PanelTable& t = Table();
  t.quitRequested = true;
  t.quitResult = result;
  if (!t.loops.empty()) {
    t.loops.back()->quit = true;
    t.loops.back()->result = result;
    PostMessageW(callWindow.load(), WM_NULL, 0, 0);  // wakes the loop if nothing else would
  }
  return 0;
}

bool TakeQuitRequest(int* result) {
  PanelTable& t = Table();
  const bool requested = t.quitRequested;
  if (requested && result != nullptr) *result = t.quitResult;
  t.quitRequested = false;
  return requested;
}

int InstallPopup(int handle) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  Panel* p = FindPanel(handle);
  if (p == nullptr) return PANEL_ERROR_PANEL;
  PanelTable& t = Table();
  std::erase(t.popups, handle);
  HWND owner = OwnerWindow(handle);
  // Owned by the window below: it stays above that window and out of the task bar.
  SetWindowLongPtrW(p->window, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
  p->popup = true;
  CenterOn(p->window, owner);
  p->placed = true;
  t.popups.push_back(handle);
  UpdateModality();
  ShowWindow(p->window, SW_SHOW);
  Activate(p->window);
  return 0;
}

int RemovePopup(int all) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  auto& popups = Table().popups;
  if (popups.empty()) return 0;
  if (all != 0) {
    while (!popups.empty()) DropPopup(popups.back());
  } else {
    DropPopup(popups.back());
  }
  Activate(OwnerWindow(0));
  return 0;
}

int MessagePopup(const char* title, const char* message) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  const std::string titleText = title != nullptr ? title : "";
  const std::string messageText = message != nullptr ? message : "";
  MirrorToStandardError(Mirrored::kMessage, titleText, messageText);
  ShowMessageBox(titleText, messageText, MB_ICONWARNING);
  return 0;
}

std::string DirSelectStart(const std::string& startDir) {
  if (!startDir.empty()) {
    std::wstring full(MAX_PATH * 4, L'\0');
    const DWORD length = GetFullPathNameW(WideOfUtf8(startDir).c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length > 0 && length < full.size()) {
      full.resize(length);
      const DWORD attributes = GetFileAttributesW(full.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Utf8OfWide(full);
    }
  }
  std::wstring home = KnownFolder(FOLDERID_Documents);
  if (home.empty()) home = KnownFolder(FOLDERID_Profile);
  return Utf8OfWide(home);
}

// The system's dialogs speak the system's own language.
int SetToolkitLanguage(const char*) { return OnPanelThread() ? 0 : PANEL_ERROR_THREAD; }

int DirSelectPopup(const std::string& startDir, const std::string& title, std::string* chosen) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  MirrorToStandardError(Mirrored::kFolderChooser, title, "");
  ComRef<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.Out())))) {
    ComplainInBox("the folder chooser could not be opened");
    return PANEL_ERROR_THREAD;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(WideOfUtf8(title).c_str());
  // SetFolder, not SetDefaultFolder: the dialog would otherwise open where it was used last, in any
  // program, rather than where this one asks.
  ComRef<IShellItem> folder;
  using ItemOfName = HRESULT(WINAPI*)(PCWSTR, IBindCtx*, REFIID, void**);
  static const auto itemOf = SystemFunction<ItemOfName>(L"shell32.dll", "SHCreateItemFromParsingName");
  if (itemOf != nullptr &&
      SUCCEEDED(itemOf(WideOfUtf8(DirSelectStart(startDir)).c_str(), nullptr, IID_PPV_ARGS(folder.Out())))) {
    dialog->SetFolder(folder.Get());
  }
  HRESULT shown = E_FAIL;
  {
    ModalScope scope;
    shown = dialog->Show(scope.owner());
  }
  if (FAILED(shown)) return 0;  // cancelled
  ComRef<IShellItem> result;
  wchar_t* path = nullptr;
  if (FAILED(dialog->GetResult(result.Out())) || FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) return 0;
  *chosen = Utf8OfWide(path);
  CoTaskMemFree(path);
  return 1;
}

int SetCtrlVal(int panel, int control, int value) {
  return RunOnPanelThread([=] { return SetIntValue(panel, control, value); });
}

int SetCtrlVal(int panel, int control, double value) {
  return RunOnPanelThread([=] { return SetRealValue(panel, control, value); });
}

int SetCtrlVal(int panel, int control, const char* text) {
  return RunOnPanelThread(
      [panel, control, t = std::string(text != nullptr ? text : "")] { return SetTextValue(panel, control, t); });
}

int GetCtrlVal(int panel, int control, int* value) {
  Found f;
  if (int rc = FindControl(panel, control, &f)) return rc;
  const Control& c = *f.control;
  if (c.kind == ControlKind::Radio) {
    *value = SendMessageW(c.window, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
    return 0;
  }
  const DrawnState* state = DrawnOf(c.window);
  if (state == nullptr) return PANEL_ERROR_TYPE;
  switch (c.kind) {
    case ControlKind::Lamp: *value = state->on ? 1 : 0; return 0;
    case ControlKind::Gauge:
    case ControlKind::Activity: *value = state->value; return 0;
    case ControlKind::Numeric:
      if (!std::isfinite(state->real) || std::fabs(state->real) > 2e9) return PANEL_ERROR_TYPE;
      *value = static_cast<int>(std::lround(state->real));
      return 0;
    default: return PANEL_ERROR_TYPE;
  }
}

int GetCtrlVal(int panel, int control, double* value) {
  Found f;
  if (int rc = FindControl(panel, control, &f)) return rc;
  if (f.control->kind == ControlKind::Numeric) {
    const DrawnState* state = DrawnOf(f.control->window);
    if (state == nullptr) return PANEL_ERROR_TYPE;
    *value = state->real;
    return 0;
  }
  int whole = 0;
  if (int rc = GetCtrlVal(panel, control, &whole)) return rc;
  *value = whole;
  return 0;
}

int GetCtrlVal(int panel, int control, std::string* text) {
  Found f;
  if (int rc = FindControl(panel, control, &f)) return rc;
  switch (f.control->kind) {
    case ControlKind::Text:
    case ControlKind::Caption: *text = f.control->text; return 0;
    case ControlKind::TextBox: *text = TextBoxText(f.control->window); return 0;
    default: return PANEL_ERROR_TYPE;
  }
}

int ResetTextBox(int panel, int control, const char* text) {
  Found f;
  if (int rc = FindControl(panel, control, &f)) return rc;
  if (f.control->kind != ControlKind::TextBox) return PANEL_ERROR_TYPE;
  ClearTextBox(*f.control);
  AppendToTextBox(*f.control, text != nullptr ? text : "");
  return 0;
}

int SetCtrlAttribute(int panel, int control, int attribute, int value) {
  return RunOnPanelThread([=] { return SetIntAttribute(panel, control, attribute, value); });
}

int SetCtrlAttribute(int panel, int control, int attribute, const char* text) {
  return RunOnPanelThread([panel, control, attribute, t = std::string(text != nullptr ? text : "")] {
    return SetTextAttribute(panel, control, attribute, t);
  });
}

int GetCtrlAttribute(int panel, int control, int attribute, int* value) {
  Found f;
  if (int rc = FindControl(panel, control, &f)) return rc;
  const Control& c = *f.control;
  if (c.kind == ControlKind::Timer) {
    if (attribute != ATTR_ENABLED) return PANEL_ERROR_TYPE;
    *value = c.timerActive ? 1 : 0;
    return 0;
  }
  const DrawnState* state = DrawnOf(c.window);
  switch (attribute) {
    case ATTR_DIMMED: *value = IsWindowEnabled(c.window) ? 0 : 1; return 0;
    case ATTR_VISIBLE: *value = (GetWindowLongPtrW(c.window, GWL_STYLE) & WS_VISIBLE) != 0 ? 1 : 0; return 0;
    case ATTR_TEXT_COLOR: *value = c.textColor == kNoColor ? SystemTextColor() : c.textColor; return 0;
    case ATTR_TEXT_BOLD: *value = c.font.bold ? 1 : 0; return 0;
    case ATTR_FILL_COLOR:
      if (state == nullptr || (c.kind != ControlKind::Gauge && c.kind != ControlKind::Lamp)) return PANEL_ERROR_TYPE;
      *value = state->fill;
      return 0;
    default: return PANEL_ERROR_TYPE;
  }
}

int GetCtrlAttribute(int panel, int control, int attribute, double* value) {
  Found f;
  if (int rc = FindControl(panel, control, &f)) return rc;
  if (attribute == ATTR_INTERVAL) {
    if (f.control->kind != ControlKind::Timer) return PANEL_ERROR_TYPE;
    *value = f.control->interval;
    return 0;
  }
  int whole = 0;
  if (int rc = GetCtrlAttribute(panel, control, attribute, &whole)) return rc;
  *value = whole;
  return 0;
}

int GetCtrlAttribute(int panel, int control, int attribute, std::string* text) {
  Found f;
  if (int rc = FindControl(panel, control, &f)) return rc;
  if (attribute != ATTR_LABEL_TEXT) return PANEL_ERROR_TYPE;
  switch (f.control->kind) {
    case ControlKind::Command:
    case ControlKind::Radio:
    case ControlKind::Lamp:
    case ControlKind::Gauge:
    case ControlKind::Numeric:
    case ControlKind::Caption: *text = f.control->label; return 0;
    default: return PANEL_ERROR_TYPE;
  }
}

int SetPanelAttribute(int panel, int attribute, const char* text) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  Panel* p = FindPanel(panel);
  if (p == nullptr) return PANEL_ERROR_PANEL;
  if (attribute != ATTR_TITLE) return PANEL_ERROR_TYPE;
  SetWindowTextW(p->window, WideOfUtf8(text != nullptr ? text : "").c_str());
  return 0;
}

int GetPanelAttribute(int panel, int attribute, std::string* text) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  Panel* p = FindPanel(panel);
  if (p == nullptr) return PANEL_ERROR_PANEL;
  if (attribute != ATTR_TITLE) return PANEL_ERROR_TYPE;
  *text = WindowText(p->window);
  return 0;
}

int SetActiveCtrl(int panel, int control) {
  Found f;
  if (int rc = FindControl(panel, control, &f)) return rc;
  if (f.control->window == nullptr) return PANEL_ERROR_TYPE;
  f.panel->focus = control;
  if (GetActiveWindow() == f.panel->window) SetFocus(f.control->window);
  return 0;
}

int GetActiveCtrl(int panel) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  Panel* p = FindPanel(panel);
  if (p == nullptr) return PANEL_ERROR_PANEL;
  if (GetActiveWindow() == p->window) {
    const Control* focused = ControlOfWindow(*p, GetFocus());
    return focused != nullptr ? focused->id : 0;
  }
  return p->controls.count(p->focus) != 0 ? p->focus : 0;
}

int SetWaitCursor(int on) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  PanelTable& t = Table();
  t.waitCursor = on != 0;
  POINT at{};
  GetCursorPos(&at);
  if (PanelOfWindow(GetAncestor(WindowFromPoint(at), GA_ROOT)) != nullptr && t.modalBoxes == 0) {
    SetCursor(LoadCursorW(nullptr, t.waitCursor ? IDC_WAIT : IDC_ARROW));
  }
  return 0;
}

int ProcessDrawEvents() {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  // Paint messages are sent here, not taken from the queue: nothing else runs meanwhile.
  for (auto& [handle, panel] : Table().panels) {
    if (IsWindowVisible(panel->window)) RedrawWindow(panel->window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  }
  return 0;
}

int FlushPanelCalls() {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  for (size_t queued = PanelCalls().Size(); queued > 0 && PanelCalls().RunOne(); --queued) {
  }
  return 0;
}

int ResetTimer(int panel, int control) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  for (auto& [handle, p] : Table().panels) {
    if (panel != 0 && handle != panel) continue;
    for (auto& [id, c] : p->controls) {
      // Setting a running timer again starts its interval afresh.
      if ((control == 0 || id == control) && c.timerActive) StartTimer(c);
    }
  }
  return 0;
}

void* PanelWidget(int panel) {
  if (!OnPanelThread()) return nullptr;
  Panel* p = FindPanel(panel);
  return p == nullptr ? nullptr : p->window;
}

void* CtrlWidget(int panel, int control) {
  Found f;
  if (FindControl(panel, control, &f) != 0) return nullptr;
  return f.control->window;
}

std::string CtrlName(int panel, int control) {
  Found f;
  return FindControl(panel, control, &f) == 0 ? f.control->name : std::string();
}

std::string CtrlKind(int panel, int control) {
  Found f;
  return FindControl(panel, control, &f) == 0 ? std::string(ControlKindName(f.control->kind)) : std::string();
}

// The Win32 view of the panel model: one top-level window per panel, holding standard and
// self-drawn controls, and what each shows when the model changes. What a control holds is the
// model's (platform/panel_model.h); the loop, the keyboard, DPI and the dialogs have files of
// their own (platform/win32/panels_win32.h).
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/log_mirror.h"
#include "platform/panel_model.h"
#include "platform/panel_view.h"
#include "platform/panels.h"
#include "platform/panels_resource.h"
#include "platform/panels_shared.h"
#include "platform/file.h"
#include "platform/win32/panels_win32.h"

namespace {

constexpr const wchar_t* kPanelClass = L"Qelt5Panel";

// A read-only log box takes arrow and typing keys only: Tab, Return and Escape stay with the
// panel's keyboard handling, where a multi-line edit box would swallow them.
LRESULT CALLBACK TextBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  if (message == WM_GETDLGCODE) return DLGC_WANTARROWS | DLGC_WANTCHARS;
  return DefSubclassProc(window, message, wParam, lParam);
}

HWND MakeChild(PanelState& panel, const ControlState& control, const wchar_t* windowClass, const std::string& text,
               DWORD style, DWORD exStyle = 0) {
  const RECT bounds = ChildBounds(panel, control);
  return CreateWindowExW(exStyle, windowClass, WideOfUtf8(text).c_str(), style, bounds.left, bounds.top,
                         bounds.right - bounds.left, bounds.bottom - bounds.top, WindowOf(panel),
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(kChildIdBase + control.id)),
                         GetModuleHandleW(nullptr), nullptr);
}

DWORD AlignStyle(TextAlign align) {
  switch (align) {
    case TextAlign::kCenter: return ES_CENTER;
    case TextAlign::kRight: return ES_RIGHT;
    default: return ES_LEFT;
  }
}

// Makes one control's window (none for a timer), showing what the model holds for it.
void BuildControl(PanelState& panel, ControlState& c, const ControlDef& def) {
  c.view = std::make_shared<ControlView>();
  ControlView& view = *c.view;
  view.geometry = def.geometry;
  view.fontScale = def.fontScale;
  view.monospace = def.monospace;
  view.frame = def.frame;
  view.selectable = def.selectable;
  if (c.kind == ControlKind::Timer) {
    AddTimer(panel.handle, c);
    return;
  }
  const DWORD style = WS_CHILD | WS_CLIPSIBLINGS | (c.visible ? WS_VISIBLE : 0) | (c.dimmed ? WS_DISABLED : 0) |
                      (c.groupStart ? WS_GROUP : 0);
  // What a drawn control shows: the label (without its shortcut mark) unless it is a text.
  DrawnState drawn{.kind = c.kind, .text = WideOfUtf8(PlainLabelText(c.label)), .align = def.align,
                   .frame = def.frame, .textColor = c.textColor, .fill = c.fill, .value = c.whole,
                   .minimum = c.minimum, .maximum = c.maximum, .count = c.count, .on = c.whole != 0,
                   .real = c.real, .precision = def.precision, .fieldWidth = def.fieldWidth};
  switch (c.kind) {
    case ControlKind::Command:
      view.icon = def.icon;
      view.window = MakeChild(panel, c, WC_BUTTONW, MnemonicText(c.label),
                              style | WS_TABSTOP | (def.isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON));
      if (def.isDefault) panel.view->defaultButton = c.id;
      break;
    case ControlKind::Radio:
      view.window = MakeChild(panel, c, WC_BUTTONW, MnemonicText(c.label), style | WS_TABSTOP | BS_RADIOBUTTON);
      SendMessageW(view.window, BM_SETCHECK, c.whole != 0 ? BST_CHECKED : BST_UNCHECKED, 0);
      break;
    case ControlKind::Text:
      if (def.selectable) {
        view.window = MakeChild(panel, c, WC_EDITW, c.text, style | ES_READONLY | ES_AUTOHSCROLL | AlignStyle(def.align),
                                def.frame ? WS_EX_CLIENTEDGE : 0);
      } else {
        drawn.text = WideOfUtf8(c.text);
        view.window = CreateDrawnControl(WindowOf(panel), kChildIdBase + c.id, drawn, style, ChildBounds(panel, c));
      }
      break;
    case ControlKind::TextBox:
      view.window = MakeChild(panel, c, WC_EDITW, "",
                              style | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                              WS_EX_CLIENTEDGE);
      SendMessageW(view.window, EM_SETLIMITTEXT, 0, 0);  // else 32767 characters
      SetWindowSubclass(view.window, TextBoxProc, 0, 0);
      break;
    default:  // caption, gauge, numeric, lamp, activity, frame, separator
      drawn.wrap = c.kind == ControlKind::Caption;
      view.window = CreateDrawnControl(WindowOf(panel), kChildIdBase + c.id, drawn, style, ChildBounds(panel, c));
      break;
  }
  if (view.window != nullptr) SendMessageW(view.window, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(panel, c)), FALSE);
  SetButtonIcon(panel, c);
}

// What a drawn control or a standard one shows as its text.
void ShowText(ControlState& control, const std::string& text) {
  HWND window = WindowOf(control);
  const std::wstring wide = WideOfUtf8(text);
  if (DrawnState* state = DrawnOf(window)) {
    state->text = wide;
    Redraw(window);
  }
  SetWindowTextW(window, wide.c_str());
}

// The text box's own units: a line break is CR LF.
void AppendToTextBox(ControlState& control, const TextBoxAppend& append) {
  HWND box = WindowOf(control);
  std::wstring lines;
  for (wchar_t c : WideOfUtf8(append.text)) {
    if (c == L'\n') lines += L'\r';
    lines += c;
  }
  int end = GetWindowTextLengthW(box);
  SendMessageW(box, EM_SETSEL, end, end);
  SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(lines.c_str()));
  if (append.droppedLines > 0) {
    const size_t dropped = append.droppedUnits + 2 * append.droppedLines;
    SendMessageW(box, EM_SETSEL, 0, static_cast<LPARAM>(dropped));
    SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
  }
  end = GetWindowTextLengthW(box);
  SendMessageW(box, EM_SETSEL, end, end);
  SendMessageW(box, EM_SCROLLCARET, 0, 0);
  if (!append.text.empty()) MirrorToStandardError(Mirrored::kLog, control.name, append.text);
}

LRESULT ControlColors(PanelState* panel, HDC dc, HWND child) {
  const ControlState* control = panel != nullptr ? ControlOfWindow(*panel, child) : nullptr;
  // The log and a framed text are fields on the window colour; the rest lies on the panel.
  const bool field = control != nullptr && (control->kind == ControlKind::TextBox || control->view->frame);
  if (control != nullptr && control->textColor != kNoColor && IsWindowEnabled(child)) {
    SetTextColor(dc, ColorRefOf(control->textColor));
  }
  const int background = field ? COLOR_WINDOW : COLOR_BTNFACE;
  SetBkColor(dc, GetSysColor(background));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(background));
}

LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const int handle = static_cast<int>(GetWindowLongPtrW(window, GWLP_USERDATA));
  PanelState* panel = handle > 0 ? FindPanel(handle) : nullptr;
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
      ControlState& control = it->second;
      if (!CanTakeFocus(WindowOf(control))) return 0;
      if (control.kind == ControlKind::Radio) OperatorSetValue(handle, control.id, 1);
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
        if (ControlState* focused = ControlOfWindow(*panel, GetFocus())) panel->view->focus = focused->id;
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
      auto it = panel->controls.find(panel->view->defaultButton);
      if (it == panel->controls.end() || !CanTakeFocus(WindowOf(it->second))) return 0;
      return MAKELRESULT(kChildIdBase + panel->view->defaultButton, DC_HASDEFID);
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
      return ControlColors(panel, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_SETCURSOR:
      if (WaitCursorOn() && ModalBoxesUp() == 0) {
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

}  // namespace

void RegisterPanelClasses() {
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
  RegisterDrawnControlClass();
}

int ProcessDrawEvents() {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  // Paint messages are sent here, not taken from the queue: nothing else runs meanwhile.
  for (auto& [handle, panel] : Panels().panels) {
    HWND window = WindowOf(*panel);
    if (IsWindowVisible(window)) RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  }
  return 0;
}

// ---- What the model asks of this view -------------------------------------------------------------

namespace panel_view {

int BuildPanel(PanelState& panel, const PanelDef& def) {
  const DWORD style = WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | (def.dialog ? WS_POPUP : WS_MINIMIZEBOX);
  const DWORD exStyle = WS_EX_CONTROLPARENT | (def.dialog ? WS_EX_DLGMODALFRAME : 0);
  HWND window = CreateWindowExW(exStyle, kPanelClass, WideOfUtf8(panel.title).c_str(), style, 0, 0, 0, 0, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    ComplainInBox("cannot make the window of panel " + def.name + " (Windows error " +
                  std::to_string(GetLastError()) + ")");
    return PANEL_ERROR_THREAD;
  }
  panel.view = std::make_shared<PanelView>();
  PanelView& view = *panel.view;
  view.window = window;
  view.width = def.width;
  view.height = def.height;
  view.dpi = GetDpiForWindow(window) != 0 ? GetDpiForWindow(window) : 96;
  for (const ControlDef& control : def.controls) BuildControl(panel, panel.controls.at(control.id), control);
  // Decorations lie under what they frame; the others keep the resource's order, which is the
  // order Tab follows.
  for (const ControlDef& control : def.controls) {
    if (control.kind == ControlKind::Frame || control.kind == ControlKind::Separator) {
      SetWindowPos(WindowOf(panel.controls.at(control.id)), HWND_BOTTOM, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
  }
  UpdateRadioTabStops(panel);
  FitWindow(panel, nullptr);
  SetWindowLongPtrW(window, GWLP_USERDATA, panel.handle);
  UpdateModality();
  return 0;
}

void Show(PanelState& panel, ControlState& c, Shown what) {
  if (what == Shown::kTimer) {
    c.enabled ? StartTimer(c) : StopTimer(c);
    return;
  }
  HWND w = WindowOf(c);
  if (w == nullptr) return;
  DrawnState* state = DrawnOf(w);
  switch (what) {
    case Shown::kValue:
      if (c.kind == ControlKind::Radio) {
        SendMessageW(w, BM_SETCHECK, c.whole != 0 ? BST_CHECKED : BST_UNCHECKED, 0);
        UpdateRadioTabStops(panel);
      } else if (c.kind == ControlKind::Text) {
        ShowText(c, c.text);
      } else if (state != nullptr) {
        state->on = c.whole != 0;
        state->value = c.whole;
        state->real = c.real;
        Redraw(w);
      }
      return;
    case Shown::kLabel:
      if (c.kind == ControlKind::Command || c.kind == ControlKind::Radio) {
        SetWindowTextW(w, WideOfUtf8(MnemonicText(c.label)).c_str());
      } else {
        ShowText(c, PlainLabelText(c.label));
      }
      return;
    case Shown::kDimmed:
      if (c.dimmed) MoveFocusOff(panel, c);
      EnableWindow(w, !c.dimmed);
      return;
    case Shown::kVisible:
      if (!c.visible) MoveFocusOff(panel, c);
      ShowWindow(w, c.visible ? SW_SHOW : SW_HIDE);
      return;
    case Shown::kTextColor:
      if (state != nullptr) state->textColor = c.textColor;
      InvalidateRect(w, nullptr, TRUE);
      return;
    case Shown::kBold: SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(panel, c)), TRUE); return;
    case Shown::kFill:
      if (state != nullptr) {
        state->fill = c.fill;
        Redraw(w);
      }
      return;
    case Shown::kTimer: return;
  }
}

void AppendText(PanelState&, ControlState& control, const TextBoxAppend& append) {
  if (WindowOf(control) != nullptr) AppendToTextBox(control, append);
}

void ClearText(PanelState&, ControlState& control) { SetWindowTextW(WindowOf(control), L""); }

void ShowTitle(PanelState& panel) { SetWindowTextW(WindowOf(panel), WideOfUtf8(panel.title).c_str()); }

void ShowPanel(PanelState& panel) {
  HWND window = WindowOf(panel);
  if (!panel.view->placed) {
    CenterOn(window, nullptr);
    panel.view->placed = true;
  }
  ShowWindow(window, SW_SHOW);
  UpdateModality();
  if (IsWindowEnabled(window)) ::Activate(window);
}

void ShowPopup(PanelState& popup, PanelState* owner) {
  HWND window = WindowOf(popup);
  HWND ownerWindow = owner != nullptr ? WindowOf(*owner) : nullptr;
  // Owned by the window below: it stays above that window and out of the task bar.
  SetWindowLongPtrW(window, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(ownerWindow));
  CenterOn(window, ownerWindow);
  popup.view->placed = true;
  UpdateModality();
  ShowWindow(window, SW_SHOW);
  ::Activate(window);
}

void HidePopup(PanelState& popup) {
  // The window below takes input again before this one goes, so that Windows hands the
  // activation back to it rather than to another program.
  UpdateModality();
  ShowWindow(WindowOf(popup), SW_HIDE);
}

void Activate(PanelState* panel) { ::Activate(panel != nullptr ? WindowOf(*panel) : nullptr); }

void DiscardWindows(PanelState& panel) {
  HWND window = WindowOf(panel);
  const bool wasActive = GetActiveWindow() == window;
  std::vector<HIMAGELIST> icons;
  for (auto& [id, control] : panel.controls) {
    if (control.kind == ControlKind::Timer) RemoveTimer(control);
    if (control.view->icons != nullptr) icons.push_back(control.view->icons);
  }
  std::vector<HFONT> fonts;
  for (auto& [key, font] : panel.view->fonts) fonts.push_back(font);
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  ShowWindow(window, SW_HIDE);
  // Destroyed later, not now: the caller may be running inside a notification of one of its
  // buttons, whose window must outlive it.
  DestroyLater(window, std::move(fonts), std::move(icons));
  if (wasActive) {
    const PanelState* next = FindPanel(OwnerPanel(panel.handle));
    ::Activate(next != nullptr ? WindowOf(*next) : nullptr);
  }
}

bool IsShown(const PanelState& panel) { return IsWindowVisible(WindowOf(panel)) != FALSE; }

int DefaultTextColor() { return SystemTextColor(); }

void* WidgetOf(PanelState& panel, ControlState* control) {
  return control != nullptr ? WindowOf(*control) : WindowOf(panel);
}

}  // namespace panel_view

// Dialog keys and focus in the Win32 panel view: which panel takes input while popups and message
// boxes are up, where the focus goes and comes back, the radio groups' Tab stops and arrow keys,
// and the Alt+letter shortcuts as the Linux window takes them.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/panel_model.h"
#include "platform/panels.h"
#include "platform/panels_shared.h"
#include "platform/file.h"
#include "platform/win32/panels_win32.h"

namespace {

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

}  // namespace

PanelState* PanelOfWindow(HWND window) {
  if (window == nullptr) return nullptr;
  for (auto& [handle, panel] : Panels().panels) {
    if (WindowOf(*panel) == window) return panel.get();
  }
  return nullptr;
}

ControlState* ControlOfWindow(PanelState& panel, HWND child) {
  HWND window = WindowOf(panel);
  while (child != nullptr && GetAncestor(child, GA_PARENT) != window) child = GetAncestor(child, GA_PARENT);
  if (child == nullptr) return nullptr;
  auto it = panel.controls.find(GetDlgCtrlID(child) - kChildIdBase);
  return it == panel.controls.end() || WindowOf(it->second) != child ? nullptr : &it->second;
}

bool CanTakeFocus(HWND window) { return window != nullptr && IsWindowVisible(window) && IsWindowEnabled(window); }

// A message box's or folder chooser's own loop keeps its owner disabled, so that one is left to it.
void UpdateModality() {
  const PanelModel& m = Panels();
  const int top = m.popups.empty() ? 0 : m.popups.back();
  const int boxes = ModalBoxesUp();
  for (auto& [handle, panel] : m.panels) {
    HWND window = WindowOf(*panel);
    if (window == nullptr || (boxes > 0 && window == ModalOwner())) continue;
    const bool takesInput = boxes == 0 && (top == 0 || handle == top);
    if ((IsWindowEnabled(window) != FALSE) == takesInput) continue;
    // Disabling a window takes the focus from it before it is deactivated: what had the focus is
    // kept now, so that it has it again when the popup or message above has gone.
    if (!takesInput) {
      if (ControlState* focused = ControlOfWindow(*panel, GetFocus())) panel->view->focus = focused->id;
    }
    EnableWindow(window, takesInput);
  }
}

void Activate(HWND window) {
  if (window != nullptr && IsWindowVisible(window)) SetForegroundWindow(window);
}

// So that the keyboard keeps working when a focused button is dimmed or hidden.
void MoveFocusOff(PanelState& panel, ControlState& control) {
  HWND window = WindowOf(control);
  if (GetFocus() != window) return;
  HWND next = GetNextDlgTabItem(WindowOf(panel), window, FALSE);
  SetFocus(next != nullptr && next != window ? next : WindowOf(panel));
}

void RestoreFocus(PanelState& panel) {
  HWND target = nullptr;
  if (auto it = panel.controls.find(panel.view->focus); it != panel.controls.end() && CanTakeFocus(WindowOf(it->second))) {
    target = WindowOf(it->second);
  }
  if (target == nullptr) target = GetNextDlgTabItem(WindowOf(panel), nullptr, FALSE);
  SetFocus(target != nullptr ? target : WindowOf(panel));
}

// Tab reaches a group of radio buttons where the model says, as in every Windows dialog.
void UpdateRadioTabStops(PanelState& panel) {
  for (const std::vector<int>& group : panel.radioGroups) {
    for (int id : group) {
      HWND window = WindowOf(panel.controls.at(id));
      if (window == nullptr) continue;
      LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
      style = IsRadioTabStop(panel, id) ? style | WS_TABSTOP : style & ~static_cast<LONG_PTR>(WS_TABSTOP);
      SetWindowLongPtrW(window, GWL_STYLE, style);
    }
  }
}

// Windows moves within a group by the arrows only for its automatic radio buttons, which would
// also switch the others off, and that is the program's to do.
bool ChooseRadioByArrow(const MSG& message) {
  if (message.message != WM_KEYDOWN) return false;
  const bool previous = message.wParam == VK_UP || message.wParam == VK_LEFT;
  if (!previous && message.wParam != VK_DOWN && message.wParam != VK_RIGHT) return false;
  PanelState* panel = PanelOfWindow(GetAncestor(message.hwnd, GA_ROOT));
  ControlState* from = panel != nullptr ? ControlOfWindow(*panel, message.hwnd) : nullptr;
  if (from == nullptr || from->kind != ControlKind::Radio) return false;
  ControlState* to = ControlOfWindow(*panel, GetNextDlgGroupItem(WindowOf(*panel), WindowOf(*from), previous));
  if (to == nullptr || to == from || to->kind != ControlKind::Radio) return true;
  const bool choose = to->whole == 0;
  // Checked before the focus moves, so that the button does not report the focus as a click.
  if (choose) OperatorSetValue(panel->handle, to->id, 1);
  SetFocus(WindowOf(*to));
  if (choose) DeliverControlEvent(panel->handle, to->id, EVENT_COMMIT);
  return true;
}

// Alt and the letter presses a button where the focus is, without moving the focus, so that one
// the program refuses (Quit while an instrument is bound) changes nothing; a radio button's
// shortcut still takes it there and chooses it, as a dialog box does. A letter without Alt is no
// shortcut: with the focus on Stop it would end an update.
bool TakeShortcut(const MSG& message) {
  if (message.message != WM_SYSCHAR && message.message != WM_CHAR) return false;
  HWND root = GetAncestor(message.hwnd, GA_ROOT);
  PanelState* panel = PanelOfWindow(root);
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
    ControlState& control = panel->controls.at(id);
    if (control.kind != ControlKind::Command && control.kind != ControlKind::Radio) continue;
    if (!CanTakeFocus(WindowOf(control)) || ShortcutOf(control.label) != key) continue;
    if (control.kind != ControlKind::Command) return false;  // the dialog keyboard handling's
    DeliverControlEvent(panel->handle, id, EVENT_COMMIT);
    return true;
  }
  return false;
}

int SetActiveCtrl(int panel, int control) {
  PanelState* p = nullptr;
  ControlState* c = nullptr;
  if (int rc = FindControl(panel, control, &p, &c)) return rc;
  if (WindowOf(*c) == nullptr) return PANEL_ERROR_TYPE;
  p->view->focus = control;
  if (GetActiveWindow() == WindowOf(*p)) SetFocus(WindowOf(*c));
  return 0;
}

int GetActiveCtrl(int panel) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  PanelState* p = FindPanel(panel);
  if (p == nullptr) return PANEL_ERROR_PANEL;
  if (GetActiveWindow() == WindowOf(*p)) {
    const ControlState* focused = ControlOfWindow(*p, GetFocus());
    return focused != nullptr ? focused->id : 0;
  }
  return p->controls.count(p->view->focus) != 0 ? p->view->focus : 0;
}

// What the files of the Win32 panel view share, and what the Windows test support drives: each
// control's and panel's windows, the panel thread and its message pump with the keyboard handling
// of dialog boxes (panels_loop_win32.cpp, panels_keys_win32.cpp), DPI and fonts
// (panels_dpi_win32.cpp), the message boxes (panels_dialogs_win32.cpp) and the self-drawn
// controls (panels_drawn_win32.cpp). What a control holds is the model's (platform/panel_model.h).
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <vector>
#include <map>
#include <string>

#include "platform/panel_model.h"
#include "platform/panels_resource.h"

// A control's child window id is its id plus this, clear of IDOK and IDCANCEL, which the dialog
// keyboard handling sends for Return and Escape.
constexpr int kChildIdBase = 1000;

struct FontKey {
  double scale = 1.0;
  bool bold = false;
  bool monospace = false;
  auto operator<=>(const FontKey&) const = default;
};

struct ControlView {
  HWND window = nullptr;  // none for a timer
  PanelRect geometry;     // as designed, at 96 dpi
  double fontScale = 1.0;
  bool monospace = false;
  bool frame = false;
  bool selectable = false;
  std::string icon;
  HIMAGELIST icons = nullptr;  // a command's icon in each state of the button
  UINT_PTR timerId = 0;
};

struct PanelView {
  HWND window = nullptr;
  int width = 0;  // client size as designed
  int height = 0;
  UINT dpi = 96;
  std::map<FontKey, HFONT> fonts;
  int defaultButton = 0;
  int focus = 0;        // the control to focus when the window is next activated
  bool placed = false;  // positioned once; later displays keep where the operator put it
};

inline HWND WindowOf(const ControlState& control) { return control.view ? control.view->window : nullptr; }
inline HWND WindowOf(const PanelState& panel) { return panel.view ? panel.view->window : nullptr; }

// ---- The loop (panels_loop_win32.cpp) -------------------------------------------------------------

// Whether the caller is on the panel thread: the one that called InitUserInterface.
bool OnPanelThread();
// The hidden message-only window that takes other threads' wake-ups and the panels' timers.
HWND CallWindow();

// Gives `message` to the dialog-box keyboard handling (Tab, Alt+letter, Return, Escape) of the
// panel it is meant for, else translates and dispatches it. Every message loop of the panel
// thread goes through here.
void DispatchPanelMessage(MSG& message);

// Hands `task` to the panel thread, to run from its message loop after the tasks handed before it,
// on a queue of its own: how the serial layer's input callbacks arrive (FlushPanelCalls never runs
// them). Any thread.
void QueueSerialTask(std::function<void()> task);

// A discarded panel's window and what it draws with, destroyed on the next turn of the loop.
void DestroyLater(HWND window, std::vector<HFONT> fonts, std::vector<HIMAGELIST> icons);
// Destroys now the windows of panels discarded since the last turn of the message loop.
void DestroyDiscardedWindows();

// A timer control's window timer: made with the panel, gone with it.
void AddTimer(int handle, ControlState& control);
void RemoveTimer(ControlState& control);
void StartTimer(ControlState& control);
void StopTimer(ControlState& control);

void Complain(const std::string& message);

// The window classes of the panels and their drawn controls (panels_win32.cpp), once.
void RegisterPanelClasses();

// ---- Dialog keys and focus (panels_keys_win32.cpp) -----------------------------------------------

PanelState* PanelOfWindow(HWND window);
// The control whose window is `child` or holds it.
ControlState* ControlOfWindow(PanelState& panel, HWND child);
bool CanTakeFocus(HWND window);
// Only the topmost popup takes input, or every panel when there is none; none while a message box
// or folder chooser is up.
void UpdateModality();
void Activate(HWND window);
// Moves the keyboard focus off `control` if it has it, as a dialog box does.
void MoveFocusOff(PanelState& panel, ControlState& control);
void RestoreFocus(PanelState& panel);
void UpdateRadioTabStops(PanelState& panel);
// The arrow keys in a radio group and the Alt+letter shortcuts; true if `message` was taken.
bool ChooseRadioByArrow(const MSG& message);
bool TakeShortcut(const MSG& message);

// ---- Message boxes and the folder chooser (panels_dialogs_win32.cpp) -----------------------------

// Message boxes and folder choosers up now, and the window the innermost of them keeps disabled.
int ModalBoxesUp();
HWND ModalOwner();
// Said on standard error and, on the panel thread, in a message box (a GUI program has no console).
void ComplainInBox(const std::string& message);
// Where the wait cursor shows (panels_dialogs_win32.cpp keeps it with the boxes it yields to).
bool WaitCursorOn();

// ---- DPI and fonts (panels_dpi_win32.cpp) ----------------------------------------------------------

int Scaled(int pixels, UINT dpi);
HFONT FontFor(PanelState& panel, const ControlState& control);
// Where the control's window lies, scaled for the panel's DPI.
RECT ChildBounds(PanelState& panel, const ControlState& control);
// Sizes the window so that its client area is the panel's, scaled.
void FitWindow(const PanelState& panel, const RECT* position);
void SetButtonIcon(PanelState& panel, ControlState& control);
// Lays the panel out again for `dpi`: window size, every control's place and font, the icons.
void ApplyDpi(PanelState& panel, UINT dpi, const RECT* suggested);
// Over the middle of `over`, else of the screen's work area, and inside that area.
void CenterOn(HWND window, HWND over);

// ---- Controls that draw themselves: text, caption, gauge, lamp, activity dots, numeric ----------

// What a drawn control shows. Owned by its window (made at its creation, freed with it), so a
// paint can never reach a control record that has gone.
struct DrawnState {
  ControlKind kind = ControlKind::Text;
  std::wstring text;        // text and caption: the text; gauge, lamp, numeric: the label
  TextAlign align = TextAlign::kLeft;
  bool wrap = false;        // caption: word-wrapped, centred vertically as a block
  bool frame = false;       // text: a sunken field
  int textColor = kNoColor; // 0xRRGGBB, or the system's window text colour
  int fill = kNoColor;      // gauge bar, lamp when on
  int value = 0;            // gauge, activity
  int minimum = 0;
  int maximum = 100;
  int count = 10;           // activity
  bool on = false;          // lamp
  double real = 0.0;        // numeric
  int precision = 1;
  int fieldWidth = 64;      // numeric, in pixels at 96 dpi
  HFONT font = nullptr;     // set with WM_SETFONT; belongs to the panel
};

// Registers the window class of the drawn controls (once per process).
void RegisterDrawnControlClass();
// Makes a drawn child control of `parent` showing `initial`.
HWND CreateDrawnControl(HWND parent, int childId, const DrawnState& initial, DWORD style, const RECT& bounds);
// The state of a drawn control's window (nullptr if `window` is not one); after a change, Redraw.
DrawnState* DrawnOf(HWND window);
void Redraw(HWND window);

// A button's standard icon ("start", "stop", "quit", "ok"), `size` pixels square; grey for a
// dimmed button.
HICON MakeButtonIcon(const std::string& name, int size, bool dimmed);

// The colour Windows draws window text in, as 0xRRGGBB.
int SystemTextColor();
COLORREF ColorRefOf(int rgb);

// What the Win32 panel layer's files share, and what the Windows test support drives: the panel
// thread, the message pump with the keyboard handling of dialog boxes, and the self-drawn controls.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "platform/panels_resource.h"

// Whether the caller is on the panel thread: the one that called InitUserInterface.
bool OnPanelThread();

// Gives `message` to the dialog-box keyboard handling (Tab, Alt+letter, Return, Escape) of the
// panel it is meant for, else translates and dispatches it. Every message loop of the panel
// thread goes through here.
void DispatchPanelMessage(MSG& message);

// Hands `task` to the panel thread, to run from its message loop after the tasks handed before it,
// on a queue of its own: how the serial layer's input callbacks arrive (FlushPanelCalls never runs
// them). Any thread.
void QueueSerialTask(std::function<void()> task);

// Destroys now the windows of panels discarded since the last turn of the message loop.
void DestroyDiscardedWindows();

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

// Panel services: panels built from the JSON panel resource file, controls addressed by numeric
// id, callbacks attached by name. Texts are UTF-8. One panel model (platform/panel_model.h) holds
// every control's state and answers every read; a view per toolkit draws it (Qt Widgets on Linux,
// Win32 on Windows), and both keep this contract.
//
// Threads. The panel thread is the one that called InitUserInterface (on Linux, the thread of the
// QApplication). Every call here is for the panel thread only (off it, those that return an int
// give PANEL_ERROR_THREAD), except SetCtrlVal and SetCtrlAttribute: from another thread those are
// queued to the panel thread, in the order each thread made them, return 0 at once without
// waiting for it, and do nothing if the panel has been discarded by the time they arrive (handles
// are never reused). They run from the panel thread's event loop, nested loops included, or at
// FlushPanelCalls.
//
// Blocking. No call waits for another thread. Only RunUserInterface, MessagePopup and
// DirSelectPopup wait, for as long as the operator or QuitUserInterface takes; each runs an event
// loop on the panel thread (MessagePopup and DirSelectPopup a nested one, inside whatever callback
// called them). Inside any of these loops events go on: control and panel callbacks, other
// threads' queued calls, the serial layer's input callbacks (Reception, from a popup opened by a
// timer tick or a button), the ticks of other timers, and periodic calls (platform/periodic.h).
// What does not run again inside a nested loop is the callback that opened it: a timer is not
// ticked while its callback runs, a periodic call is not made while it runs, and no serial input
// callback runs while one is running (platform/serial.h), so a popup opened by Reception holds
// every port's input until it is answered. Every other call returns at once.
//
// Callbacks run on the panel thread, one at a time except for the nesting above, and may discard
// their own panel. Texts that came from outside (a serial port) must be converted to UTF-8 first;
// bad UTF-8 shows as replacement characters, never as markup: every text is shown as plain text.
#pragma once

#include <string>

// Events delivered to callbacks.
constexpr int EVENT_COMMIT = 1;
constexpr int EVENT_CLOSE = 11;
constexpr int EVENT_TIMER_TICK = 15;

// Control attributes.
enum CtrlAttribute : int {
  ATTR_DIMMED = 1,       // int 0/1
  ATTR_VISIBLE = 2,      // int 0/1
  ATTR_LABEL_TEXT = 3,   // text; "__X" marks X as the keyboard shortcut
  ATTR_TEXT_COLOR = 4,   // int 0xRRGGBB
  ATTR_TEXT_BOLD = 5,    // int 0/1
  ATTR_FILL_COLOR = 6,   // int 0xRRGGBB (gauge bar)
  ATTR_ENABLED = 7,      // timer: int 0/1
  ATTR_INTERVAL = 8,     // timer: real seconds (GetCtrlAttribute)
};
enum PanelAttribute : int {
  ATTR_TITLE = 100,      // text
};

// Negative results.
constexpr int PANEL_ERROR_FILE = -1;       // resource file missing or unreadable
constexpr int PANEL_ERROR_FORMAT = -2;     // resource file malformed
constexpr int PANEL_ERROR_RESOURCE = -3;   // no panel with that resource number
constexpr int PANEL_ERROR_CALLBACK = -4;   // resource names a callback nobody registered
constexpr int PANEL_ERROR_PANEL = -5;      // unknown panel handle
constexpr int PANEL_ERROR_CONTROL = -6;    // unknown control id
constexpr int PANEL_ERROR_TYPE = -7;       // value or attribute does not suit the control
constexpr int PANEL_ERROR_THREAD = -8;     // no panel thread yet (or no QApplication), or a call off it

constexpr int VAL_RED = 0xFF0000;
constexpr int VAL_GREEN = 0x00FF00;
constexpr int VAL_BLACK = 0x000000;

using CtrlCallbackPtr = int (*)(int panel, int control, int event, void* callbackData, int eventData1,
                                int eventData2);
using PanelCallbackPtr = int (*)(int panel, int event, void* callbackData, int eventData1, int eventData2);

// Callbacks named in the resource file are looked up in this table when a panel is loaded.
void RegisterCtrlCallback(const char* name, CtrlCallbackPtr callback);
void RegisterPanelCallback(const char* name, PanelCallbackPtr callback);

// Makes the calling thread the panel thread and readies the toolkit (on Linux, creates the
// QApplication if none exists yet: tests create their own). On Windows it also takes the program's
// arguments from the UTF-16 command line, as UTF-8.
void InitUserInterface(int& argc, char** argv);
// Discards every panel and frees the toolkit's part (on Linux, the QApplication if
// InitUserInterface made it). Call it before the entry function returns; without it that is left
// to the end of the process, which is harmless.
void CloseUserInterface();

// Loads panel `resource` from `file` (a relative name is looked up in the program's directory).
// Returns a handle >= 1, or a negative error (missing or malformed file, unknown resource,
// unknown callback name); the reason goes to standard error. Handles are never reused, so a
// late queued call meant for a discarded panel cannot reach a newer one.
int LoadPanel(int parentPanel, const char* file, int resource);
int DisplayPanel(int panel);
int DiscardPanel(int panel);
// Runs the event loop on the panel thread until QuitUserInterface; returns its argument. Loops
// nest (a callback may run one): each QuitUserInterface ends the innermost only. On Windows the
// system's own quit message (WM_QUIT) ends every loop.
int RunUserInterface();
// Ends the innermost RunUserInterface once the callback that called it returns. Outside one it
// only records the request (see below).
int QuitUserInterface(int result);
// For tests: whether QuitUserInterface was called since the last RunUserInterface began (or
// since the start), and with what result; reading clears it.
bool TakeQuitRequest(int* result);
// Shows `panel` as a modal popup over the topmost shown panel and returns at once (no loop of its
// own); popups stack, and only the topmost takes input. Escape on a popup gives its panel
// callback EVENT_CLOSE, as the close box does.
int InstallPopup(int panel);
// Removes (hides) the topmost popup (all = 0) or all popups (all = 1); DiscardPanel destroys.
int RemovePopup(int all);
// Modal message with an OK button; blocks until the operator dismisses it, running a nested
// event loop meanwhile (see Blocking above: Reception, other timers, periodic calls and queued
// calls run inside it). Panel thread only.
int MessagePopup(const char* title, const char* message);
// Asks the operator for a folder, starting in `startDir`, or in the user's Documents folder (else
// the home folder) when it is "" or no folder, with the platform's own folder chooser (Qt's own
// on the offscreen platform, where tests answer it as a QFileDialog). Blocks until the operator
// answers, running a nested event loop as MessagePopup does. 1 with *chosen set, 0 if cancelled,
// negative off the panel thread. Panel thread only.
int DirSelectPopup(const std::string& startDir, const std::string& title, std::string* chosen);
// The folder DirSelectPopup starts in for `startDir`, as UTF-8. Panel thread only.
std::string DirSelectStart(const std::string& startDir);
// The toolkit's own texts (the buttons of its message and folder dialogs) in `language`, an ISO
// 639-1 code ("fr", "de"...), from now on. 0, or -1 where the toolkit has no such texts installed
// (on Linux, Debian's qt6-translations-l10n holds them); then they stay as they were. On Windows
// the system's dialogs speak the system's language, and this does nothing. Panel thread only.
int SetToolkitLanguage(const char* language);

// Values by kind (the model's table): lamp, gauge, activity, radio take int; the numeric takes
// double (int too); text and caption take a string (replacing); a text box appends the string,
// turning a lone CR or a CRLF into a line break. GetCtrlVal reads the same back (a text box: all
// its text), as the program set it or as the operator changed it (a radio button clicked).
int SetCtrlVal(int panel, int control, int value);
int SetCtrlVal(int panel, int control, double value);
int SetCtrlVal(int panel, int control, const char* text);   // on a text box the text is appended
inline int SetCtrlVal(int panel, int control, const std::string& text) {
  return SetCtrlVal(panel, control, text.c_str());
}
int GetCtrlVal(int panel, int control, int* value);
int GetCtrlVal(int panel, int control, double* value);
int GetCtrlVal(int panel, int control, std::string* text);
int ResetTextBox(int panel, int control, const char* text);
int SetCtrlAttribute(int panel, int control, int attribute, int value);
int SetCtrlAttribute(int panel, int control, int attribute, const char* text);
inline int SetCtrlAttribute(int panel, int control, int attribute, const std::string& text) {
  return SetCtrlAttribute(panel, control, attribute, text.c_str());
}
int GetCtrlAttribute(int panel, int control, int attribute, int* value);
int GetCtrlAttribute(int panel, int control, int attribute, double* value);
int GetCtrlAttribute(int panel, int control, int attribute, std::string* text);
int SetPanelAttribute(int panel, int attribute, const char* text);
int GetPanelAttribute(int panel, int attribute, std::string* text);
int SetActiveCtrl(int panel, int control);
int GetActiveCtrl(int panel);
int SetWaitCursor(int on);
// Repaints pending changes now without dispatching any other event (no callback runs); returns
// once painted.
int ProcessDrawEvents();
// Delivers, now and in order, the SetCtrlVal and SetCtrlAttribute calls that other threads have
// queued so far; no other event is dispatched (no callback runs). Panel thread only.
int FlushPanelCalls();
// Restarts the interval count of the running timer `control` of `panel` (0: every one).
int ResetTimer(int panel, int control);

// For tests and tools: the widget of a control or panel (QWidget* on Linux, HWND on Windows),
// nullptr if unknown (a timer has no widget). CtrlName and CtrlKind give the control's name and kind as the
// resource file spells them ("MAIN_LOG", "textbox"), "" if unknown.
void* PanelWidget(int panel);
void* CtrlWidget(int panel, int control);
std::string CtrlName(int panel, int control);
std::string CtrlKind(int panel, int control);

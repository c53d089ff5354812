// Panel services over Qt Widgets: panels built from the JSON panel resource file, controls
// addressed by numeric id, callbacks attached by name. Texts are UTF-8.
// Unless noted, call these on the panel (GUI) thread. SetCtrlVal and SetCtrlAttribute may be
// called from any thread: calls from another thread are queued to the panel thread in order,
// return 0 at once, and do nothing if the panel has been discarded by the time they arrive.
// Texts that came from outside (a serial port) must be converted to UTF-8 first; bad UTF-8
// shows as replacement characters, never as markup: every text is shown as plain text.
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
constexpr int PANEL_ERROR_THREAD = -8;     // no QApplication, or a panel-thread-only call elsewhere

constexpr int VAL_RED = 0xFF0000;
constexpr int VAL_GREEN = 0x00FF00;
constexpr int VAL_BLACK = 0x000000;

using CtrlCallbackPtr = int (*)(int panel, int control, int event, void* callbackData, int eventData1,
                                int eventData2);
using PanelCallbackPtr = int (*)(int panel, int event, void* callbackData, int eventData1, int eventData2);

// Callbacks named in the resource file are looked up in this table when a panel is loaded.
void RegisterCtrlCallback(const char* name, CtrlCallbackPtr callback);
void RegisterPanelCallback(const char* name, PanelCallbackPtr callback);

// Creates the QApplication if none exists yet (tests create their own).
void InitUserInterface(int& argc, char** argv);
// Discards every panel and, if InitUserInterface made the QApplication, destroys it. Call it
// before the entry function returns; without it the application is left to the end of the
// process, which is harmless.
void CloseUserInterface();

// Loads panel `resource` from `file` (a relative name is looked up in the program's directory).
// Returns a handle >= 1, or a negative error (missing or malformed file, unknown resource,
// unknown callback name); the reason goes to standard error. Handles are never reused, so a
// late queued call meant for a discarded panel cannot reach a newer one.
int LoadPanel(int parentPanel, const char* file, int resource);
int DisplayPanel(int panel);
int DiscardPanel(int panel);
// Runs the event loop on the calling thread until QuitUserInterface; returns its argument.
int RunUserInterface();
// Ends the innermost RunUserInterface. Outside one it only records the request (see below).
int QuitUserInterface(int result);
// For tests: whether QuitUserInterface was called since the last RunUserInterface began (or
// since the start), and with what result; reading clears it.
bool TakeQuitRequest(int* result);
// Shows `panel` as a modal popup and returns at once; popups stack. Escape on a popup gives
// its panel callback EVENT_CLOSE, as the close box does.
int InstallPopup(int panel);
// Removes (hides) the topmost popup (all = 0) or all popups (all = 1); DiscardPanel destroys.
int RemovePopup(int all);
// Modal message with an OK button; returns when dismissed (runs a nested event loop: timers
// and serial callbacks keep running meanwhile). Panel thread only.
int MessagePopup(const char* title, const char* message);
// Asks the operator for a folder, starting in `startDir`, or in the user's Documents folder (else
// the home folder) when it is "" or no folder, with the platform's own folder chooser (Qt's own
// on the offscreen platform, where tests answer it as a QFileDialog). 1 with *chosen set, 0 if
// cancelled, negative off the panel thread. Panel thread only.
int DirSelectPopup(const std::string& startDir, const std::string& title, std::string* chosen);
// The folder DirSelectPopup starts in for `startDir`, as UTF-8. Panel thread only.
std::string DirSelectStart(const std::string& startDir);
// The toolkit's own texts (the buttons of its message and folder dialogs) in `language`, an ISO
// 639-1 code ("fr", "de"...), from now on. 0, or -1 where the toolkit has no such texts installed
// (on Linux, Debian's qt6-translations-l10n holds them); then they stay as they were. On Windows
// the system's dialogs speak the system's language, and this does nothing. Panel thread only.
int SetToolkitLanguage(const char* language);

// Values by kind: lamp, gauge, activity, radio take int; the numeric takes double (int too);
// text and caption take a string (replacing); a text box appends the string, turning a lone
// CR or a CRLF into a line break. GetCtrlVal reads the same back (a text box: all its text).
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
// Repaints pending changes now without dispatching any other event (no callback runs).
int ProcessDrawEvents();
// Delivers, now and in order, the SetCtrlVal and SetCtrlAttribute calls that other threads have
// queued so far; no other event is dispatched (no callback runs). Panel thread only.
int FlushPanelCalls();
// Restarts the interval count of every timer.
int ResetTimer(int panel, int control);

// For tests and tools: the widget of a control or panel (QWidget*), nullptr if unknown (a
// timer has no widget). CtrlName and CtrlKind give the control's name and kind as the
// resource file spells them ("MAIN_LOG", "textbox"), "" if unknown.
void* PanelWidget(int panel);
void* CtrlWidget(int panel, int control);
std::string CtrlName(int panel, int control);
std::string CtrlKind(int panel, int control);

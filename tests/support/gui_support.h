// Test helpers for the panels: answering message popups, pressing buttons and keys on real
// widgets, and waiting (with a generous bound) for something to happen on the event loop.
// Call them on the test's main thread, the panel thread. One header for both panel layers: Qt
// Widgets (gui_support.cpp, with the QApplication of qt_main.cpp) and Win32 (win32/, with
// InitUserInterface in its test main); what only reads through panels.h is shared
// (gui_support_common.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Processes events until `condition` holds or `timeoutMs` has passed; returns the condition.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);
// Processes events for `ms` milliseconds (to show that something does NOT happen).
void ProcessEventsFor(int ms);
// Deletes panels that DiscardPanel left to be destroyed later, so that tests leave nothing behind.
void FlushDeletedPanels();
// Runs `call` from the event loop as soon as it next turns.
void RunSoon(std::function<void()> call);

// What a control shows, read back for a test (-1 or "" where there is nothing to read).
std::string CtrlText(int panel, int control);
int CtrlInt(int panel, int control);
std::string Label(int panel, int control);
int Attribute(int panel, int control, int attribute);
// What the control's own window shows as its text ("&Quit" where a button underlines Q).
std::string ShownText(int panel, int control);
// Whether the control's window takes input (not dimmed), and whether a text box shows its end.
bool ControlEnabled(int panel, int control);
bool ScrolledToEnd(int panel, int control);
// Whether everything the control shows fits its window, in the layer's own fonts: a word-wrapped
// text in its height, the rest on one line with what stands beside the text (a button's icon, a
// radio's mark, a lamp's light, a numeric's field). Whether a text box holds more than it shows.
bool TextFits(int panel, int control);
bool NeedsScrolling(int panel, int control);
// Saves what the panel's window shows as a PNG file; false where the layer cannot (a screen grab,
// such as `import -window root`, does it there).
bool SavePanelImage(int panel, const std::string& path);
// Whether the panel's window is shown, and whether a modal popup or message above it keeps the
// operator's input from it.
bool PanelShown(int panel);
bool PanelBlocked(int panel);
// Whether the layer also shows its complaints about panel resource files in a message box
// (a Windows program has no console to read them on).
extern const bool kPanelErrorsInMessageBoxes;

// Left mouse click in the middle of a control's widget; false if the control has no widget.
bool ClickControl(int panel, int control);
// Presses and releases `keys` ("Return", "Space", "Escape", "Tab", "Shift+Tab", "Up", "Down",
// "Alt+Q"), on the control's widget, or on the panel's focus widget (else the panel) when
// control is 0. A mnemonic (Alt+letter) may animate the button press: its commit can arrive
// about 0.1 s later, so wait for it with WaitUntil. The window must be active (ShowAndActivate).
bool PressKey(int panel, int control, const char* keys);
// Shows the panel and waits until it is the active window (shortcuts need that).
bool ShowAndActivate(int panel);
// Asks the panel's window to close, as its close box does.
bool PressCloseBox(int panel);

// While it lives, calls `poll` every 10 ms from the event loop, nested ones included (a message
// box's or a file dialog's own): how the answerers below find the popups they answer.
class PopupPoller {
 public:
  explicit PopupPoller(std::function<void()> poll);
  ~PopupPoller();
  PopupPoller(const PopupPoller&) = delete;
  PopupPoller& operator=(const PopupPoller&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// While it lives, answers every message popup (QMessageBox, or the Windows message box) by
// pressing OK, and records the title and text of each, in order.
class MessagePopupAnswerer {
 public:
  struct Message {
    std::string title;
    std::string text;
  };
  MessagePopupAnswerer() = default;
  MessagePopupAnswerer(const MessagePopupAnswerer&) = delete;
  MessagePopupAnswerer& operator=(const MessagePopupAnswerer&) = delete;

  const std::vector<Message>& messages() const { return messages_; }
  size_t count() const { return messages_.size(); }
  // Runs `action` while a popup is up, inside its event loop, before OK is pressed on it.
  void BeforeAnswer(std::function<void()> action) { beforeAnswer_ = std::move(action); }
  // Leaves every popup up, its own loop running, until `ready` holds (asked again and again).
  void AnswerWhen(std::function<bool()> ready) { ready_ = std::move(ready); }

 private:
  void Poll();
  std::vector<Message> messages_;
  std::function<void()> beforeAnswer_;
  std::function<bool()> ready_;
  PopupPoller poller_{[this] { Poll(); }};
};

// While it lives, answers every folder chooser (DirSelectPopup: Qt's own QFileDialog on the
// offscreen platform, the Windows folder dialog): with the folder set by Choose, else Cancel.
// Records each title, in order.
class FolderChooserAnswerer {
 public:
  FolderChooserAnswerer() = default;
  FolderChooserAnswerer(const FolderChooserAnswerer&) = delete;
  FolderChooserAnswerer& operator=(const FolderChooserAnswerer&) = delete;

  // The folder the next choosers are answered with; "" cancels them.
  void Choose(const std::string& folder) { folder_ = folder; }
  const std::vector<std::string>& titles() const { return titles_; }
  size_t count() const { return titles_.size(); }

 private:
  void Poll();
  std::string folder_;
  std::vector<std::string> titles_;
  PopupPoller poller_{[this] { Poll(); }};
};

// Records what panel and control callbacks receive; Install registers it under callback
// names so that LoadPanel can resolve the resource's names to it.
struct CallbackEvent {
  int panel;
  int control;  // 0 for a panel callback
  int event;
};
std::vector<CallbackEvent>& RecordedEvents();
int RecordingCtrlCallback(int panel, int control, int event, void*, int, int);
int RecordingPanelCallback(int panel, int event, void*, int, int);
// Registers the two recorders under the loader's callback names (Sortir, Transfert, Langue,
// PackLangue) and clears the record.
void InstallRecordingCallbacks();
// How many recorded events match (control -1 matches any control).
int CountEvents(int panel, int control, int event);

// The panels as the program sees them, whatever toolkit draws them: handles, the state of every
// control, which kind of control takes which value and attribute, the popup stack, the loops and
// the quit request, callback delivery, and the calls other threads hand to the panel thread.
// A view (platform/qt/, platform/win32/) builds windows for it and shows what it holds
// (platform/panel_view.h); every read of a value or an attribute is answered here, never by a
// widget. Panel thread only, except CallQueue.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/panels.h"
#include "platform/panels_resource.h"
#include "platform/panels_shared.h"

// Each view's own part of a control and of a panel (its widgets, its window), defined by the view.
struct ControlView;
struct PanelView;

// What SetCtrlVal gives a kind of control, and GetCtrlVal reads back.
enum class ValueType {
  kNone,     // no value
  kWhole,    // int: lamp and radio 0/1, a gauge within its range, the lit dot of an activity row
  kReal,     // double: the numeric
  kText,     // text, replaced
  kLabel,    // text that is the control's label (the caption)
  kLog,      // text appended, read back whole (the text box)
};

// What changed in a control, for its view to show.
enum class Shown {
  kValue,      // whole, real or text
  kLabel,
  kDimmed,
  kVisible,
  kTextColor,
  kBold,
  kFill,
  kTimer,      // enabled
};

constexpr unsigned AttributeBit(int attribute) { return 1u << attribute; }

// One row per control kind: its value and the attributes it takes.
struct KindRow {
  ControlKind kind;
  ValueType value;
  unsigned attributes;  // AttributeBit of each
};
const KindRow& RowOf(ControlKind kind);

// A text box's text as lines, so that the oldest go whole and each view can drop them in its own
// units (UTF-16, a line break one unit or two).
struct TextBoxLines {
  TextBoxFlow flow;
  std::deque<std::string> lines{std::string()};  // UTF-8 without their breaks; the last one open
  std::deque<size_t> units{0};                   // UTF-16 units of each
  size_t heldUnits = 0;                          // of all lines, a break counted as one
};

// What an append did to a text box, for its view to do the same.
struct TextBoxAppend {
  std::string text;          // to add at the end, every break a '\n'
  size_t droppedLines = 0;   // whole lines gone from the start first...
  size_t droppedUnits = 0;   // ...holding this many UTF-16 units, their breaks not counted
};

struct ControlState {
  int id = 0;
  std::string name;
  ControlKind kind = ControlKind::Text;
  CtrlCallbackPtr callback = nullptr;
  bool groupStart = false;  // the first control of a keyboard group (Tab stops at groups)
  int whole = 0;
  double real = 0.0;
  std::string text{};       // a text's text
  std::string label;        // as last set, the "__" mark included
  // The int attributes, each as its row of the model's attribute table stores it: a flag 0/1, or a
  // colour 0xRRGGBB.
  int dimmed = 0;
  int visible = 1;
  int bold = 0;
  int textColor = kNoColor; // kNoColor: the toolkit's own
  int fill = kNoColor;
  int enabled = 0;          // timer
  double interval = 0.0;    // timer, seconds
  bool ticking = false;     // timer: its callback runs now
  int minimum = 0;          // gauge
  int maximum = 100;
  int count = 10;           // activity
  TextBoxLines log{};       // text box
  std::shared_ptr<ControlView> view{};
};

struct PanelState {
  int handle = 0;
  std::string name;
  std::string title;
  PanelCallbackPtr callback = nullptr;
  bool popup = false;
  std::vector<int> order;  // control ids as the resource lists them (Tab follows it)
  std::map<int, ControlState> controls;
  // Radio buttons that follow one another (decorations between them aside) make one keyboard
  // group, in the resource's order.
  std::vector<std::vector<int>> radioGroups;
  std::shared_ptr<PanelView> view;
};

// A RunUserInterface: QuitUserInterface marks the innermost one and calls its `end`.
struct PanelLoop {
  bool quit = false;
  int result = 0;
  std::function<void()> end;  // wakes the view's loop so that it sees `quit`
};

// Calls handed to the panel thread from any thread, run there in the order given. One wake-up
// brings the panel thread to every call queued until it runs them, so that a burst from the
// worker never floods the toolkit's own queue.
class CallQueue {
 public:
  // `wake` asks the panel thread, from any thread, to call RunAll soon; false if it cannot.
  explicit CallQueue(bool (*wake)()) : wake_(wake) {}
  // False if the panel thread could not be woken (there is none yet).
  bool Push(std::function<void()> call);
  // On the panel thread, when woken: runs every call queued, the ones queued meanwhile included.
  void RunAll();
  // Runs the calls queued so far, and none queued after this began.
  void RunQueued();

 private:
  bool RunOne();
  bool (*const wake_)();
  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
  bool woken_ = false;
};

struct PanelModel {
  std::map<int, std::unique_ptr<PanelState>> panels;
  std::vector<int> popups;  // bottom first
  int nextHandle = 1;
  std::vector<PanelLoop*> loops;
  bool quitRequested = false;
  int quitResult = 0;
};

// The panel thread's model. Never destroyed: a late call may still look at it as the process ends.
PanelModel& Panels();
// SetCtrlVal's and SetCtrlAttribute's calls from other threads.
CallQueue& PanelCalls();

PanelState* FindPanel(int handle);
// 0, PANEL_ERROR_THREAD off the panel thread, PANEL_ERROR_PANEL or PANEL_ERROR_CONTROL.
int FindControl(int handle, int id, PanelState** panel, ControlState** control);

// The control's callback with `event`; nothing if it has none or is gone. The callback may
// discard the panel: the caller touches nothing of it afterwards.
void DeliverControlEvent(int handle, int id, int event);
// EVENT_CLOSE to the panel's callback (its close box, Escape on a popup).
void DeliverPanelClose(int handle);
// A view's timer of that control came due: the tick, unless the timer was stopped meanwhile or
// its callback is running now (a nested loop inside it does not tick it again).
void DeliverTimerTick(int handle, int id);
// The operator changed a control's value in the window (a radio button clicked or reached with
// the arrows): the model takes it, the view shows what follows (radio tab stops), then the caller
// delivers the commit.
void OperatorSetValue(int handle, int id, int value);

// Whether Tab stops at this radio button: it is on, or it is the first of a group none of whose
// buttons is on.
bool IsRadioTabStop(const PanelState& panel, int id);
// The radio button an arrow key on `id` moves to (step +1 or -1, round its group, passing over
// dimmed and hidden ones); 0 if `id` is in no group, `id` itself if no other can take it.
int RadioGroupStep(const PanelState& panel, int id, int step);

// CloseUserInterface's first step: every panel discarded.
void DiscardEveryPanel();

// Where a popup or a message box should sit: the topmost shown popup but `except`, else a shown
// panel that is not a popup; 0 if none.
int OwnerPanel(int except);

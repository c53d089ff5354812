// The panel model: the panel services that need no toolkit, once for every view. Values and
// attributes are checked against one table, kept here and read back from here; the view is told
// what to show.
#include "platform/panel_model.h"

#include <algorithm>
#include <cmath>

#include "platform/panel_view.h"

namespace {

// Keeps the state of panels and controls, and tells panel_view about a change once it is stored.
// SetCtrlVal and SetCtrlAttribute act at once on the panel thread; from another thread they go
// into the one CallQueue and return only whether the queueing worked. Both ways end in
// FindControl, which looks the handle up afresh, so a call for a discarded panel ends in an error
// code. Callbacks may discard the panel they are called for, so code that runs after one must look
// it up again. The popup stack and the stack of running loops live in the same shared PanelModel.
constexpr unsigned kAnyControl = AttributeBit(ATTR_DIMMED) | AttributeBit(ATTR_VISIBLE) |
                                 AttributeBit(ATTR_TEXT_COLOR) | AttributeBit(ATTR_TEXT_BOLD);
constexpr unsigned kLabelled = kAnyControl | AttributeBit(ATTR_LABEL_TEXT);
constexpr unsigned kFilled = kLabelled | AttributeBit(ATTR_FILL_COLOR);

// Which kind takes which value and which attributes: a new kind or attribute starts here.
constexpr KindRow kKinds[] = {
    {ControlKind::Command, ValueType::kNone, kLabelled},
    {ControlKind::Timer, ValueType::kNone, AttributeBit(ATTR_ENABLED) | AttributeBit(ATTR_INTERVAL)},
    {ControlKind::Text, ValueType::kText, kAnyControl},
    {ControlKind::TextBox, ValueType::kLog, kAnyControl},
    {ControlKind::Gauge, ValueType::kWhole, kFilled},
    {ControlKind::Numeric, ValueType::kReal, kLabelled},
    {ControlKind::Lamp, ValueType::kWhole, kFilled},
    {ControlKind::Caption, ValueType::kLabel, kLabelled},
    {ControlKind::Activity, ValueType::kWhole, kAnyControl},
    {ControlKind::Radio, ValueType::kWhole, kLabelled},
    {ControlKind::Frame, ValueType::kNone, kAnyControl},
    {ControlKind::Separator, ValueType::kNone, kAnyControl},
};

// The int attributes: where each is kept and what it shows as (ATTR_LABEL_TEXT is the label,
// ATTR_INTERVAL is only read). A new attribute starts here too.
enum class Stored { kFlag, kColor, kColorOrToolkit };  // 0/1; 0xRRGGBB; the same, kNoColor the toolkit's
// The member pointer lets one getter and one setter serve every row, with `stored` choosing how a
// value is normalised and `shown` what the view is told to refresh.
struct AttributeRow {
  int attribute;
  int ControlState::*field;
  Stored stored;
  Shown shown;
};
constexpr AttributeRow kIntAttributes[] = {
    {ATTR_DIMMED, &ControlState::dimmed, Stored::kFlag, Shown::kDimmed},
    {ATTR_VISIBLE, &ControlState::visible, Stored::kFlag, Shown::kVisible},
    {ATTR_TEXT_COLOR, &ControlState::textColor, Stored::kColorOrToolkit, Shown::kTextColor},
    {ATTR_TEXT_BOLD, &ControlState::bold, Stored::kFlag, Shown::kBold},
    {ATTR_FILL_COLOR, &ControlState::fill, Stored::kColor, Shown::kFill},
    {ATTR_ENABLED, &ControlState::enabled, Stored::kFlag, Shown::kTimer},
};

// Null for an attribute without an int field, such as ATTR_LABEL_TEXT or ATTR_INTERVAL; the int
// getter and setter turn that into PANEL_ERROR_TYPE.
const AttributeRow* IntAttribute(int attribute) {
  for (const AttributeRow& row : kIntAttributes) {
    if (row.attribute == attribute) return &row;
  }
  return nullptr;
}

// The attribute is whatever int a caller passed, so its range is checked before AttributeBit makes
// a mask bit of it.
bool Takes(const ControlState& control, int attribute) {
  return attribute >= 0 && attribute < 32 && (RowOf(control.kind).attributes & AttributeBit(attribute)) != 0;
}

// Decorations neither start nor break a keyboard group in LoadPanel.
bool IsDecoration(ControlKind kind) { return kind == ControlKind::Frame || kind == ControlKind::Separator; }

// UTF-16 units of UTF-8 text: one per character, two past the Basic Multilingual Plane.
size_t Utf16Units(std::string_view utf8) {
  size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    // Continuation bytes (10xxxxxx) add nothing and a lead byte from 0xF0 up adds two in all: C3
    // A9 counts 1, F0 9F 98 80 counts 2. The count is right only for well-formed UTF-8, which is
    // why AppendToLog runs ValidUtf8 first.
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

// Adds the text to the kept lines, trims old lines from the front, and returns both changes for
// the view to repeat. `lines` and `units` stay in step, and heldUnits is the sum of the units plus
// one for each break between lines. The log must already hold one line, since the first piece
// extends lines.back().
TextBoxAppend AppendToLog(TextBoxLines& log, std::string_view utf8) {
  TextBoxAppend append;
  append.text = JoinLineBreaks(ValidUtf8(utf8), &log.flow);
  // With "ab\ncd", "ab" extends the last line, the break opens a new one and "cd" goes there,
  // adding 5 to heldUnits. A text ending in a break leaves an empty last line for the next append.
  // On the last piece `end` is npos, and substr cuts the oversized length to what is left.
  for (size_t from = 0;;) {
    const size_t end = append.text.find('\n', from);
    const std::string_view piece = std::string_view(append.text).substr(from, end - from);
    const size_t units = Utf16Units(piece);
    log.lines.back() += piece;
    log.units.back() += units;
    log.heldUnits += units;
    if (end == std::string::npos) break;
    log.lines.emplace_back();
    log.units.push_back(0);
    log.heldUnits += 1;
    from = end + 1;
  }
  // Past the cap the box goes down to its trimmed size at once; the last line stays whatever its
  // length (JoinLineBreaks keeps it short).
  const size_t keep = log.heldUnits > size_t{kTextBoxCharacterCap} ? size_t{kTextBoxTrimmedSize} : log.heldUnits;
  // While the log is within the character cap, `keep` equals heldUnits, so only the line cap can
  // remove lines. Past it, going down to the trimmed size leaves room for further appends before
  // the next trim.
  while (log.lines.size() > 1 && (log.lines.size() > size_t{kTextBoxLineCap} || log.heldUnits > keep)) {
    append.droppedLines += 1;
    append.droppedUnits += log.units.front();
    // The extra one is the break that goes with the dropped line; droppedUnits leaves breaks out,
    // so the view has to count one for each of droppedLines.
    log.heldUnits -= log.units.front() + 1;
    log.lines.pop_front();
    log.units.pop_front();
  }
  return append;
}

std::string LogText(const TextBoxLines& log) {
  std::string text;
  for (size_t i = 0; i < log.lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += log.lines[i];
  }
  return text;
}

// The view gets only the difference, not the whole log. An append that adds no text and drops no
// line is not passed on.
void AppendAndShow(PanelState& panel, ControlState& control, std::string_view text) {
  const TextBoxAppend append = AppendToLog(control.log, text);
  if (!append.text.empty() || append.droppedLines > 0) panel_view::AppendText(panel, control, append);
}

// Turns a control's definition into its running state, putting the start value through the same
// limits that SetWhole applies later. `count` is raised to at least 1 because the Activity wrap
// divides by it. A text box's starting text is left to LoadPanel.
ControlState StateOf(const ControlDef& def, CtrlCallbackPtr callback) {
  ControlState c{.id = def.id, .name = def.name, .kind = def.kind, .callback = callback, .label = def.label,
                 .dimmed = def.dimmed, .visible = def.visible, .bold = def.bold, .textColor = def.color,
                 .fill = def.fill, .enabled = def.enabled, .interval = def.interval, .minimum = def.minimum,
                 .maximum = def.maximum, .count = std::max(1, def.count)};
  switch (def.kind) {
    case ControlKind::Text: c.text = def.text; break;
    case ControlKind::Gauge: c.whole = std::clamp(static_cast<int>(std::lround(def.value)), c.minimum, c.maximum); break;
    // The remainder in C++ keeps the sign of its left side, so count is added and the remainder
    // taken again: with 8 steps, -1 becomes 7 and 9 becomes 1.
    case ControlKind::Activity: c.whole = ((static_cast<int>(def.value) % c.count) + c.count) % c.count; break;
    case ControlKind::Lamp:
    case ControlKind::Radio: c.whole = def.value != 0.0 ? 1 : 0; break;
    case ControlKind::Numeric: c.real = def.value; break;
    default: break;
  }
  return c;
}

// Stores the value in the form its kind keeps: a lamp or radio as 0 or 1, a gauge held to its
// limits (130 on a 0 to 100 gauge becomes 100), an activity wrapped round its count. Switching a
// radio on does not switch off the others in its group.
int SetWhole(int handle, int id, int value) {
  PanelState* p = nullptr;
  ControlState* c = nullptr;
  if (int rc = FindControl(handle, id, &p, &c)) return rc;
  switch (c->kind) {
    case ControlKind::Lamp:
    case ControlKind::Radio: c->whole = value != 0 ? 1 : 0; break;
    case ControlKind::Gauge: c->whole = std::clamp(value, c->minimum, c->maximum); break;
    case ControlKind::Activity: c->whole = ((value % c->count) + c->count) % c->count; break;
    default:
      // Of the kinds left, only one whose row holds a real value goes on; text, captions, buttons
      // and timers are refused before anything changes.
      if (RowOf(c->kind).value != ValueType::kReal) return PANEL_ERROR_TYPE;
      c->real = value;
      break;
  }
  panel_view::Show(*p, *c, Shown::kValue);
  return 0;
}

// A real control keeps the value unrounded, while the other kinds get it rounded through SetWhole,
// which also refuses kinds without a number.
int SetReal(int handle, int id, double value) {
  PanelState* p = nullptr;
  ControlState* c = nullptr;
  if (int rc = FindControl(handle, id, &p, &c)) return rc;
  if (RowOf(c->kind).value == ValueType::kReal) {
    c->real = value;
    panel_view::Show(*p, *c, Shown::kValue);
    return 0;
  }
  // Checked before rounding, so that the result fits an int: NaN, infinities and sizes above 1e9
  // are refused. Halves round away from zero, 2.5 to 3 and -2.5 to -3.
  if (!std::isfinite(value) || std::fabs(value) > 1e9) return PANEL_ERROR_TYPE;
  return SetWhole(handle, id, static_cast<int>(std::lround(value)));
}

// Shared by SetText, for captions, whose value is their label, and by SetTextAttribute, for every
// kind that has a label.
int SetLabel(PanelState& panel, ControlState& control, const std::string& text) {
  if (!Takes(control, ATTR_LABEL_TEXT)) return PANEL_ERROR_TYPE;
  control.label = text;
  panel_view::Show(panel, control, Shown::kLabel);
  return 0;
}

// What a text does depends on the kind's row: it replaces a text or a caption's label, but is
// appended to a text box. ResetTextBox is the call that replaces a box's content.
int SetText(int handle, int id, const std::string& text) {
  PanelState* p = nullptr;
  ControlState* c = nullptr;
  if (int rc = FindControl(handle, id, &p, &c)) return rc;
  switch (RowOf(c->kind).value) {
    case ValueType::kText:
      c->text = text;
      panel_view::Show(*p, *c, Shown::kValue);
      return 0;
    case ValueType::kLabel: return SetLabel(*p, *c, text);
    case ValueType::kLog: AppendAndShow(*p, *c, text); return 0;
    default: return PANEL_ERROR_TYPE;
  }
}

int SetIntAttribute(int handle, int id, int attribute, int value) {
  PanelState* p = nullptr;
  ControlState* c = nullptr;
  if (int rc = FindControl(handle, id, &p, &c)) return rc;
  const AttributeRow* row = IntAttribute(attribute);
  if (row == nullptr || !Takes(*c, attribute)) return PANEL_ERROR_TYPE;
  // Normalised before the comparison below, so 1 and 5 count as the same flag, and a colour keeps
  // only its low 24 bits.
  const int stored = row->stored == Stored::kFlag ? (value != 0 ? 1 : 0) : value & 0xFFFFFF;
  // Nothing to show: so enabling a running timer, for one, leaves its interval running.
  if (c->*row->field == stored) return 0;
  c->*row->field = stored;
  panel_view::Show(*p, *c, row->shown);
  return 0;
}

int SetTextAttribute(int handle, int id, int attribute, const std::string& text) {
  PanelState* p = nullptr;
  ControlState* c = nullptr;
  if (int rc = FindControl(handle, id, &p, &c)) return rc;
  if (attribute != ATTR_LABEL_TEXT) return PANEL_ERROR_TYPE;
  return SetLabel(*p, *c, text);
}

// Runs `call` now on the panel thread, or queues it there from any other thread. Queued calls look
// the panel up again when they run, and handles are never reused.
template <typename Call>
int OnPanelThreadOrQueued(Call call) {
  // On the panel thread the caller gets the call's own result. From elsewhere 0 means only that it
  // was queued; an error it meets later, such as an unknown control, is dropped.
  if (panel_view::OnPanelThread()) return call();
  return PanelCalls().Push([call] { call(); }) ? 0 : PANEL_ERROR_THREAD;
}

// Null counts as empty text. The copy lets a queued call run after the caller's buffer is gone.
std::string TextOf(const char* text) { return text != nullptr ? text : ""; }

// Takes `handle` off the popup stack, if it is there.
void DropPopup(PanelState& panel) {
  // RemovePopup and DiscardPanel both come through here, so that the stack, the flag and the
  // window change together. For a panel that is not up as a popup, the view is not called.
  std::erase(Panels().popups, panel.handle);
  if (!panel.popup) return;
  panel.popup = false;
  panel_view::HidePopup(panel);
}

}  // namespace

// A kind without a row gets one that takes no value and no attribute, so setters answer with an
// error and callers need no null check.
const KindRow& RowOf(ControlKind kind) {
  for (const KindRow& row : kKinds) {
    if (row.kind == kind) return row;
  }
  static constexpr KindRow kNothing{ControlKind::Frame, ValueType::kNone, 0};
  return kNothing;
}

// ---- The queue of calls from other threads -------------------------------------------------------

bool CallQueue::Push(std::function<void()> call) {
  // Only the push that finds woken_ false wakes the panel thread; later ones rely on that wake
  // until RunAll clears the flag, so a burst of 100 calls costs one wake. wake_ is called with the
  // mutex released, so it cannot hold up other pushes or a running queue.
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    wake = !woken_;
    woken_ = true;
  }
  if (wake && !wake_()) {
    std::lock_guard lock(mutex_);
    // Without this, later pushes would take a wake to be under way and never try again.
    woken_ = false;
    return false;
  }
  return true;
}

// Takes the oldest call, so calls start in the order they were pushed; false means that the queue
// was empty.
bool CallQueue::RunOne() {
  std::function<void()> call;
  {
    std::lock_guard lock(mutex_);
    if (calls_.empty()) return false;
    call = std::move(calls_.front());
    calls_.pop_front();
  }
  // One at a time, the lock released: a call may queue another, or run a nested loop that
  // runs the ones after it.
  call();
  return true;
}

void CallQueue::RunAll() {
  {
    std::lock_guard lock(mutex_);
    // Cleared before the calls run, so a push during them sends a new wake. Cleared afterwards, a
    // call pushed between the last empty check and the clearing would wait with no wake to run it.
    woken_ = false;
  }
  while (RunOne()) {
  }
}

// Runs at most as many calls as were waiting at the start, so a call that queues itself again
// cannot keep it here for good. A nested loop may empty the queue sooner, which RunOne reports.
// woken_ is left to RunAll.
void CallQueue::RunQueued() {
  size_t queued = 0;
  {
    std::lock_guard lock(mutex_);
    queued = calls_.size();
  }
  for (; queued > 0 && RunOne(); --queued) {
  }
}

PanelModel& Panels() {
  // Never deleted, so code that still runs while the program's static objects are destroyed finds
  // it intact.
  static auto* model = new PanelModel;
  return *model;
}

CallQueue& PanelCalls() {
  // The first push may come from any thread; C++ makes the setup of a local static happen once
  // even then.
  static auto* queue = new CallQueue(panel_view::WakePanelThread);
  return *queue;
}

// ---- Lookups, delivery, the keyboard's groups ---------------------------------------------------

PanelState* FindPanel(int handle) {
  auto it = Panels().panels.find(handle);
  return it == Panels().panels.end() ? nullptr : it->second.get();
}

// Tests the thread before touching the maps, which have no lock. The outputs are written only on
// success, and the pointers hold only until the panel is discarded, so look them up again after
// any callback.
int FindControl(int handle, int id, PanelState** panel, ControlState** control) {
  if (!panel_view::OnPanelThread()) return PANEL_ERROR_THREAD;
  PanelState* p = FindPanel(handle);
  if (p == nullptr) return PANEL_ERROR_PANEL;
  auto it = p->controls.find(id);
  if (it == p->controls.end()) return PANEL_ERROR_CONTROL;
  *panel = p;
  *control = &it->second;
  return 0;
}

void DeliverControlEvent(int handle, int id, int event) {
  PanelState* panel = FindPanel(handle);
  if (panel == nullptr) return;
  auto it = panel->controls.find(id);
  if (it == panel->controls.end() || it->second.callback == nullptr) return;
  // The callback may discard the panel and this control with it, so the pointer is copied out
  // first and nothing of the panel is used after the call.
  CtrlCallbackPtr callback = it->second.callback;
  callback(handle, id, event, nullptr, 0, 0);
}

// Only reports the wish to close: the panel stays until the callback acts on it, and without a
// callback nothing happens here.
void DeliverPanelClose(int handle) {
  PanelState* panel = FindPanel(handle);
  if (panel == nullptr || panel->callback == nullptr) return;
  PanelCallbackPtr callback = panel->callback;
  callback(handle, EVENT_CLOSE, nullptr, 0, 0);
}

void DeliverTimerTick(int handle, int id) {
  PanelState* p = nullptr;
  ControlState* c = nullptr;
  if (FindControl(handle, id, &p, &c) != 0 || c->kind != ControlKind::Timer || !c->enabled || c->ticking) return;
  // A callback that runs a nested loop could be ticked again before it returns. While this flag is
  // set, such ticks of the same timer are dropped, not saved up.
  c->ticking = true;
  DeliverControlEvent(handle, id, EVENT_TIMER_TICK);
  // The callback may have discarded the panel.
  if (FindControl(handle, id, &p, &c) == 0) c->ticking = false;
}

// A value set by hand goes through SetWhole, so it meets the same limits as one set by the
// program. Kinds that hold no whole number are ignored, and no event is delivered from here.
void OperatorSetValue(int handle, int id, int value) {
  PanelState* p = nullptr;
  ControlState* c = nullptr;
  if (FindControl(handle, id, &p, &c) != 0 || RowOf(c->kind).value != ValueType::kWhole) return;
  SetWhole(handle, id, value);
}

// Lets Tab reach a radio group at the button that is on, or at its first when none is. In group 4,
// 5, 6 with 5 on, only 5 answers true; with none on, only 4 does. An id in no group gives false.
bool IsRadioTabStop(const PanelState& panel, int id) {
  for (const std::vector<int>& group : panel.radioGroups) {
    if (std::find(group.begin(), group.end(), id) == group.end()) continue;
    if (panel.controls.at(id).whole != 0) return true;
    const bool noneOn = std::none_of(group.begin(), group.end(), [&](int i) { return panel.controls.at(i).whole != 0; });
    return noneOn && group.front() == id;
  }
  return false;
}

// Finds the next button in the direction of `step` that is visible and not dimmed, going round the
// ends. It gives `id` itself when no other qualifies, and 0 when `id` is in no group.
int RadioGroupStep(const PanelState& panel, int id, int step) {
  for (const std::vector<int>& group : panel.radioGroups) {
    const auto at = std::find(group.begin(), group.end(), id);
    if (at == group.end()) continue;
    const int size = static_cast<int>(group.size());
    const int from = static_cast<int>(at - group.begin());
    for (int i = 1; i < size; ++i) {
      // Adding size brings a negative remainder back into range: in group 4, 5, 6, step -1 from 4
      // gives index -1, then 2, so 6. Step 1 from 6 gives index 0, so 4, and if 4 is dimmed the
      // next round tries 5.
      const int to = group[static_cast<size_t>(((from + step * i) % size + size) % size)];
      const ControlState& c = panel.controls.at(to);
      if (!c.dimmed && c.visible) return to;
    }
    return id;
  }
  return 0;
}

// Prefers the topmost popup on screen, then a shown panel that is no popup; 0 stands for none.
// InstallPopup passes its own handle as `except`, so that a popup never becomes its own owner.
int OwnerPanel(int except) {
  PanelModel& m = Panels();
  for (auto it = m.popups.rbegin(); it != m.popups.rend(); ++it) {
    PanelState* p = FindPanel(*it);
    if (*it != except && p != nullptr && panel_view::IsShown(*p)) return *it;
  }
  for (auto& [handle, panel] : m.panels) {
    if (handle != except && !panel->popup && panel_view::IsShown(*panel)) return handle;
  }
  return 0;
}

// ---- The panel services that need no toolkit -----------------------------------------------------

int LoadPanel(int /*parentPanel: every panel is a top-level window*/, const char* file, int resource) {
  if (!panel_view::OnPanelThread()) {
    panel_view::Complain("panels can only be loaded on the panel thread, after InitUserInterface");
    return PANEL_ERROR_THREAD;
  }
  LoadedPanel loaded;
  std::string error;
  if (int rc = ReadPanel(file, resource, &loaded, &error)) {
    panel_view::Complain(error);
    return rc;
  }
  const PanelDef& def = loaded.def;
  PanelModel& m = Panels();
  auto panel = std::make_unique<PanelState>();
  panel->handle = m.nextHandle++;
  panel->name = def.name;
  panel->title = def.title;
  panel->callback = loaded.callback;
  // Radios that follow each other form one group. Timers and decorations do not reach this flag,
  // so Radio, Separator, Radio is one group, while Radio, Caption, Radio makes two.
  bool previousWasRadio = false;
  for (size_t i = 0; i < def.controls.size(); ++i) {
    const ControlDef& control = def.controls[i];
    // Callbacks are matched to controls by position, so the two lists must keep the same order.
    ControlState state = StateOf(control, loaded.controlCallbacks[i]);
    panel->order.push_back(control.id);
    if (!IsDecoration(control.kind) && control.kind != ControlKind::Timer) {
      const bool radio = control.kind == ControlKind::Radio;
      state.groupStart = !radio || !previousWasRadio;
      if (radio && !previousWasRadio) panel->radioGroups.emplace_back();
      if (radio) panel->radioGroups.back().push_back(control.id);
      previousWasRadio = radio;
    }
    panel->controls.emplace(control.id, std::move(state));
  }
  PanelState& taken = *panel;
  const int handle = taken.handle;
  // Registered before the view builds it, so that lookups by handle already work during
  // BuildPanel. `taken` stays valid because the move hands over the pointer, not the state itself.
  m.panels[handle] = std::move(panel);
  if (int rc = panel_view::BuildPanel(taken, def)) {
    m.panels.erase(handle);
    return rc;
  }
  // Starting texts wait until the panel is built, because AppendAndShow passes them to the view.
  // They meet the same line handling and caps as later appends.
  for (const ControlDef& control : def.controls) {
    if (control.kind == ControlKind::TextBox && !control.text.empty()) {
      AppendAndShow(taken, taken.controls.at(control.id), control.text);
    }
  }
  return handle;
}

int DisplayPanel(int handle) {
  if (!panel_view::OnPanelThread()) return PANEL_ERROR_THREAD;
  PanelState* p = FindPanel(handle);
  if (p == nullptr) return PANEL_ERROR_PANEL;
  panel_view::ShowPanel(*p);
  return 0;
}

int DiscardPanel(int handle) {
  if (!panel_view::OnPanelThread()) return PANEL_ERROR_THREAD;
  PanelState* p = FindPanel(handle);
  if (p == nullptr) return PANEL_ERROR_PANEL;
  // The state is erased last, since hiding the popup and discarding the windows both still use it.
  DropPopup(*p);
  panel_view::DiscardWindows(*p);
  Panels().panels.erase(handle);
  return 0;
}

void DiscardEveryPanel() {
  // Handles are gathered first because DiscardPanel erases from the map that this loop walks.
  std::vector<int> handles;
  for (auto& [handle, panel] : Panels().panels) handles.push_back(handle);
  for (int handle : handles) DiscardPanel(handle);
}

int RunUserInterface() {
  if (!panel_view::OnPanelThread()) return PANEL_ERROR_THREAD;
  PanelModel& m = Panels();
  // A quit asked for before this loop began must not count against it.
  m.quitRequested = false;
  PanelLoop loop;
  // The model holds the address of a local, so the entry has to come off before this function
  // returns. Nested runs stack up, the innermost last.
  m.loops.push_back(&loop);
  panel_view::RunLoop(loop);
  m.loops.pop_back();
  return loop.result;
}

int QuitUserInterface(int result) {
  if (!panel_view::OnPanelThread()) return PANEL_ERROR_THREAD;
  PanelModel& m = Panels();
  // Recorded even when no loop is running, so that TakeQuitRequest can still find it. With loops
  // running, only the innermost ends; the outer ones go on.
  m.quitRequested = true;
  m.quitResult = result;
  if (!m.loops.empty()) {
    PanelLoop& innermost = *m.loops.back();
    innermost.quit = true;
    innermost.result = result;
    if (innermost.end) innermost.end();
  }
  return 0;
}

// Hands a request out once: a second call gives false until the next quit. Without a request,
// `result` is left as it was.
bool TakeQuitRequest(int* result) {
  PanelModel& m = Panels();
  const bool requested = m.quitRequested;
  if (requested && result != nullptr) *result = m.quitResult;
  m.quitRequested = false;
  return requested;
}

int InstallPopup(int handle) {
  if (!panel_view::OnPanelThread()) return PANEL_ERROR_THREAD;
  PanelState* p = FindPanel(handle);
  if (p == nullptr) return PANEL_ERROR_PANEL;
  PanelModel& m = Panels();
  // Installing a popup that is already up moves it to the top; a second entry would leave a stale
  // one behind.
  std::erase(m.popups, handle);
  PanelState* owner = FindPanel(OwnerPanel(handle));
  m.popups.push_back(handle);
  p->popup = true;
  panel_view::ShowPopup(*p, owner);
  return 0;
}

int RemovePopup(int all) {
  if (!panel_view::OnPanelThread()) return PANEL_ERROR_THREAD;
  PanelModel& m = Panels();
  if (m.popups.empty()) return 0;
  // Runs once when `all` is 0, otherwise until the stack is empty: of three popups, RemovePopup(0)
  // leaves two.
  do {
    PanelState* top = FindPanel(m.popups.back());
    if (top != nullptr) {
      DropPopup(*top);
    } else {
      // A handle whose panel is gone is taken off directly, or the loop would meet it again and
      // never end.
      m.popups.pop_back();
    }
  } while (all != 0 && !m.popups.empty());
  // Input goes back to the next popup down or to a plain panel; the pointer is null when nothing
  // is shown.
  panel_view::Activate(FindPanel(OwnerPanel(0)));
  return 0;
}

int SetCtrlVal(int panel, int control, int value) {
  return OnPanelThreadOrQueued([=] { return SetWhole(panel, control, value); });
}

int SetCtrlVal(int panel, int control, double value) {
  return OnPanelThreadOrQueued([=] { return SetReal(panel, control, value); });
}

int SetCtrlVal(int panel, int control, const char* text) {
  return OnPanelThreadOrQueued([panel, control, t = TextOf(text)] { return SetText(panel, control, t); });
}

// Reads are not queued, because the caller needs the answer on return; another thread gets
// PANEL_ERROR_THREAD from FindControl.
int GetCtrlVal(int panel, int control, int* value) {
  PanelState* p = nullptr;
  ControlState* c = nullptr;
  if (int rc = FindControl(panel, control, &p, &c)) return rc;
  switch (RowOf(c->kind).value) {
    case ValueType::kWhole: *value = c->whole; return 0;
    case ValueType::kReal:
      // Keeps the rounded value within an int, whose limit is just above 2.1e9, and refuses NaN
      // and infinities.
      if (!std::isfinite(c->real) || std::fabs(c->real) > 2e9) return PANEL_ERROR_TYPE;
      *value = static_cast<int>(std::lround(c->real));
      return 0;
    default: return PANEL_ERROR_TYPE;
  }
}

// Gives a real value unrounded and hands the other kinds to the int version, whose error comes
// back unchanged.
int GetCtrlVal(int panel, int control, double* value) {
  PanelState* p = nullptr;
  ControlState* c = nullptr;
  if (int rc = FindControl(panel, control, &p, &c)) return rc;
  if (RowOf(c->kind).value == ValueType::kReal) {
    *value = c->real;
    return 0;
  }
  int whole = 0;
  if (int rc = GetCtrlVal(panel, control, &whole)) return rc;
  *value = whole;
  return 0;
}

int GetCtrlVal(int panel, int control, std::string* text) {
  PanelState* p = nullptr;
  ControlState* c = nullptr;
  if (int rc = FindControl(panel, control, &p, &c)) return rc;
  switch (RowOf(c->kind).value) {
    case ValueType::kText: *text = c->text; return 0;
    // A caption's value is its label put through PlainLabelText, while ATTR_LABEL_TEXT gives the
    // label as stored.
    case ValueType::kLabel: *text = PlainLabelText(c->label); return 0;
    case ValueType::kLog: *text = LogText(c->log); return 0;
    default: return PANEL_ERROR_TYPE;
  }
}

int ResetTextBox(int panel, int control, const char* text) {
  PanelState* p = nullptr;
  ControlState* c = nullptr;
  if (int rc = FindControl(panel, control, &p, &c)) return rc;
  if (RowOf(c->kind).value != ValueType::kLog) return PANEL_ERROR_TYPE;
  // The new log also drops the line-break state that JoinLineBreaks carries between appends, so
  // the old text cannot affect how the new one begins.
  c->log = {};
  panel_view::ClearText(*p, *c);
  AppendAndShow(*p, *c, TextOf(text));
  return 0;
}

int SetCtrlAttribute(int panel, int control, int attribute, int value) {
  return OnPanelThreadOrQueued([=] { return SetIntAttribute(panel, control, attribute, value); });
}

int SetCtrlAttribute(int panel, int control, int attribute, const char* text) {
  return OnPanelThreadOrQueued(
      [panel, control, attribute, t = TextOf(text)] { return SetTextAttribute(panel, control, attribute, t); });
}

int GetCtrlAttribute(int panel, int control, int attribute, int* value) {
  PanelState* p = nullptr;
  ControlState* c = nullptr;
  if (int rc = FindControl(panel, control, &p, &c)) return rc;
  const AttributeRow* row = IntAttribute(attribute);
  if (row == nullptr || !Takes(*c, attribute)) return PANEL_ERROR_TYPE;
  *value = c->*row->field;
  // kNoColor is only the stored mark for the toolkit's own colour, so the caller gets that colour
  // instead.
  if (row->stored == Stored::kColorOrToolkit && *value == kNoColor) *value = panel_view::DefaultTextColor();
  return 0;
}

int GetCtrlAttribute(int panel, int control, int attribute, double* value) {
  PanelState* p = nullptr;
  ControlState* c = nullptr;
  if (int rc = FindControl(panel, control, &p, &c)) return rc;
  // The interval is a double with no row among the int attributes, so it is answered here; the
  // others go through the int version.
  if (attribute == ATTR_INTERVAL) {
    if (!Takes(*c, attribute)) return PANEL_ERROR_TYPE;
    *value = c->interval;
    return 0;
  }
  int whole = 0;
  if (int rc = GetCtrlAttribute(panel, control, attribute, &whole)) return rc;
  *value = whole;
  return 0;
}

int GetCtrlAttribute(int panel, int control, int attribute, std::string* text) {
  PanelState* p = nullptr;
  ControlState* c = nullptr;
  if (int rc = FindControl(panel, control, &p, &c)) return rc;
  if (attribute != ATTR_LABEL_TEXT || !Takes(*c, attribute)) return PANEL_ERROR_TYPE;
  *text = c->label;
  return 0;
}

// Unlike SetCtrlAttribute this is not queued: from another thread the title stays as it is and an
// error comes back.
int SetPanelAttribute(int panel, int attribute, const char* text) {
  if (!panel_view::OnPanelThread()) return PANEL_ERROR_THREAD;
  PanelState* p = FindPanel(panel);
  if (p == nullptr) return PANEL_ERROR_PANEL;
  if (attribute != ATTR_TITLE) return PANEL_ERROR_TYPE;
  p->title = TextOf(text);
  panel_view::ShowTitle(*p);
  return 0;
}

int GetPanelAttribute(int panel, int attribute, std::string* text) {
  if (!panel_view::OnPanelThread()) return PANEL_ERROR_THREAD;
  PanelState* p = FindPanel(panel);
  if (p == nullptr) return PANEL_ERROR_PANEL;
  if (attribute != ATTR_TITLE) return PANEL_ERROR_TYPE;
  *text = p->title;
  return 0;
}

int FlushPanelCalls() {
  if (!panel_view::OnPanelThread()) return PANEL_ERROR_THREAD;
  // Calls that these calls queue in turn are left for later.
  PanelCalls().RunQueued();
  return 0;
}

// Zero is a wildcard: panel 0 means every panel, control 0 every timer in it. Disabled timers are
// skipped, and a call that matches nothing still gives 0.
int ResetTimer(int panel, int control) {
  if (!panel_view::OnPanelThread()) return PANEL_ERROR_THREAD;
  for (auto& [handle, p] : Panels().panels) {
    if (panel != 0 && handle != panel) continue;
    for (auto& [id, c] : p->controls) {
      if ((control == 0 || id == control) && c.kind == ControlKind::Timer && c.enabled) {
        panel_view::RestartTimer(*p, c);
      }
    }
  }
  return 0;
}

void* PanelWidget(int panel) {
  if (!panel_view::OnPanelThread()) return nullptr;
  PanelState* p = FindPanel(panel);
  // A null control asks the view for the widget of the panel itself.
  return p == nullptr ? nullptr : panel_view::WidgetOf(*p, nullptr);
}

void* CtrlWidget(int panel, int control) {
  PanelState* p = nullptr;
  ControlState* c = nullptr;
  if (FindControl(panel, control, &p, &c) != 0) return nullptr;
  return panel_view::WidgetOf(*p, c);
}

// An unknown panel or control, or the wrong thread, gives an empty name, not an error code.
std::string CtrlName(int panel, int control) {
  PanelState* p = nullptr;
  ControlState* c = nullptr;
  return FindControl(panel, control, &p, &c) == 0 ? c->name : std::string();
}

std::string CtrlKind(int panel, int control) {
  PanelState* p = nullptr;
  ControlState* c = nullptr;
  return FindControl(panel, control, &p, &c) == 0 ? std::string(ControlKindName(c->kind)) : std::string();
}

// Test helpers that only read through the panel services, the same for both panel layers:
// values read back, and the recorders behind the loader's callback names.
#include "gui_support.h"

#include "platform/panels.h"

// Reads control values through the panel services and keeps one process-wide list of callback
// events. The two recorders append to that list, InstallRecordingCallbacks empties it, and
// CountEvents scans it.
std::string CtrlText(int panel, int control) {
  std::string text;
  GetCtrlVal(panel, control, &text);
  return text;
}

int CtrlInt(int panel, int control) {
  int value = -1;
  GetCtrlVal(panel, control, &value);
  return value;
}

std::string Label(int panel, int control) {
  std::string text;
  GetCtrlAttribute(panel, control, ATTR_LABEL_TEXT, &text);
  return text;
}

int Attribute(int panel, int control, int attribute) {
  int value = -1;
  GetCtrlAttribute(panel, control, attribute, &value);
  return value;
}

// Hands out the live list, not a copy: a callback that fires later can grow it and invalidate
// iterators held by the caller.
std::vector<CallbackEvent>& RecordedEvents() {
  static std::vector<CallbackEvent> events;
  return events;
}

int RecordingCtrlCallback(int panel, int control, int event, void*, int, int) {
  RecordedEvents().push_back({panel, control, event});
  return 0;
}

int RecordingPanelCallback(int panel, int event, void*, int, int) {
  RecordedEvents().push_back({panel, 0, event});
  return 0;
}

void InstallRecordingCallbacks() {
  RegisterPanelCallback("Sortir", RecordingPanelCallback);
  for (const char* name : {"Transfert", "Langue", "PackLangue"}) RegisterCtrlCallback(name, RecordingCtrlCallback);
  // The list outlives a test, so without this, events from an earlier one would still be counted.
  RecordedEvents().clear();
}

int CountEvents(int panel, int control, int event) {
  int n = 0;
  for (const CallbackEvent& e : RecordedEvents()) {
    // With {1, 5, 2} and {1, 0, 2} recorded, CountEvents(1, -1, 2) gives 2 and CountEvents(1, 0,
    // 2) gives 1, the panel's own event.
    if (e.panel == panel && (control == -1 || e.control == control) && e.event == event) ++n;
  }
  return n;
}

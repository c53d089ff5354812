// Port scan and instructions popup.
#include "gui/port_scan.h"

#include "core/line_reception.h"
#include "core/serial_link.h"
#include "gui/languages.h"
#include "gui/loaderQelt5.h"
#include "gui/loader_state.h"
#include "gui/reception.h"
#include "platform/panels.h"
#include "platform/periodic.h"
#include "platform/port_watch.h"
#include "platform/serial.h"

#include <functional>
#include <set>
#include <string>

namespace {

void ClearMainPanel() {
  const int panel = state.mainPanel;
  SetCtrlAttribute(panel, MAIN_PROGRESS, ATTR_FILL_COLOR, VAL_RED);
  SetCtrlVal(panel, MAIN_ERASE_LED, 0);
  SetCtrlVal(panel, MAIN_PROGRAM_LED, 0);
  SetCtrlVal(panel, MAIN_KBYTES, 0.0);
  SetCtrlAttribute(panel, MAIN_KBYTES, ATTR_LABEL_TEXT, "Ko");
  SetCtrlVal(panel, MAIN_PROGRESS, 0);
  SetCtrlAttribute(panel, MAIN_PROGRESS, ATTR_LABEL_TEXT, "0 %");
  SetCtrlVal(panel, MAIN_ELAPSED, "00:00");
  ResetTextBox(panel, MAIN_LOG, "");
}

// Real time, not the protocol's scale: the operator plugs the cable in at human speed.
constexpr double kWatchInterval = 0.5;
// While opens are under way, how often the panel thread looks whether they have returned: a port
// opened listens this soon after.
constexpr double kCollectInterval = 0.05;

int StartListening(int port, const std::string&) {
  state.receivedTails[port].clear();
  return InstallComCallback(port, kComEventRxChar, 0, 13, Reception, nullptr);
}

void Release(int port) {
  InstallComCallback(port, 0, 0, 0, nullptr, nullptr);
  CloseCom(port);
}

PortWatch::Hooks& WatchHooks() {
  static PortWatch::Hooks hooks{OpenForListening, StartListening, Release, {}, {}};
  return hooks;
}

std::set<int> BoundPorts() {
  const int bound = state.session.Port();
  return bound != 0 ? std::set<int>{bound} : std::set<int>{};
}

void StopCollecting() {
  if (state.scanCollect > 0) StopPeriodicCall(state.scanCollect);
  state.scanCollect = 0;
}

// The ports whose open has returned start listening.
void CollectOpens() {
  state.ports.Collect(WatchHooks());
  if (!state.ports.Opening()) StopCollecting();
}

// One look at the devices present now; the bound bootloader's port is never touched. The opens it
// starts run on threads of their own, and are taken in by CollectOpens as they return.
void WatchPorts() {
  state.ports.Look(BoundPorts(), WatchHooks());
  if (state.ports.Opening() && state.scanCollect == 0)
    state.scanCollect = StartPeriodicCall(kCollectInterval, [](void*) { CollectOpens(); }, nullptr);
}

void StopWatchingPorts() {
  if (state.scanWatch > 0) StopPeriodicCall(state.scanWatch);
  state.scanWatch = 0;
  StopCollecting();
}

}  // namespace

void StartScan() {
  SetWaitCursor(1);
  state.update.EndWorker();
  ClearMainPanel();

  StopWatchingPorts();
  state.ports.Reset();
  WatchPorts();

  state.helpPanel = LoadPanel(0, state.uirPath.c_str(), HELP);
  if (state.helpPanel > 0) {
    ResetTextBox(state.helpPanel, HELP_TEXT, Text(kInstructions));
    InstallPopup(state.helpPanel);
  }
  state.scanWatch = StartPeriodicCall(kWatchInterval, [](void*) { WatchPorts(); }, nullptr);
  SetWaitCursor(0);
}

void SetScanOpenForTests(std::function<int(int port, const std::string& device)> open) {
  if (open) WatchHooks().open = std::move(open);
  else WatchHooks().open = OpenForListening;
}

void EndScan() {
  // First, so that no look opens a port again behind the closing below. Opens still under way
  // close their ports as they return.
  StopWatchingPorts();
  state.ports.ReleaseAll(BoundPorts(), WatchHooks());
  std::string refusals;
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    const std::string& device = state.ports.Device(port);
    if (state.ports.Result(port) == kComErrPermission) refusals += PermissionDeniedLine(device);
    if (state.ports.Result(port) == kComErrBusy) refusals += PortBusyLine(device);
  }
  // A scan that found nothing may have missed the instrument because this account may not open
  // its port, or another program holds it: say which device, and what to do.
  if (!state.session.Bound() && !refusals.empty()) SetCtrlVal(state.mainPanel, MAIN_LOG, refusals);

  if (state.helpPanel > 0) {
    RemovePopup(0);
    DiscardPanel(state.helpPanel);
    state.helpPanel = 0;
  }
}

// Port scan and instructions popup.
#include "scan/port_scan.h"

#include "engine/block_sender.h"
#include "engine/loader_state.h"
#include "engine/reception.h"
#include "loaderQelt5.h"
#include "platform/panels.h"
#include "platform/periodic.h"
#include "platform/port_map.h"
#include "platform/serial.h"
#include "platform/utility.h"
#include "ui/languages.h"

#include <map>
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

void ListenOn(int port) {
  SetComTime(port, 1.0);
  SetXMode(port, 0);
  SetCTSMode(port, 0);
  FlushInQ(port);
  FlushOutQ(port);
  Delay(0.1);
  InstallComCallback(port, kComEventRxChar, 0, 13, Reception, nullptr);
}

void OpenAndListen(int port, const std::string& device) {
  state.portOpenResult[port] = OpenComConfig(port, device.c_str(), 38400, kParityNone, 8, 1, 512, -1);
  if (state.portOpenResult[port] == 0) ListenOn(port);
}

void Release(int port) {
  InstallComCallback(port, 0, 0, 0, nullptr, nullptr);
  CloseCom(port);
}

// Worth another open while the device stays: access may be granted (the dialout group), another
// program may let go, and a port closed as lost may be back before a look sees its device gone.
bool WorthRetrying(int result) {
  return result == kComErrPermission || result == kComErrBusy || result == kComErrIo;
}

// One look at the devices present now: a port whose device has gone or was lost is released, a
// device new to its number is opened, and so is one worth another try.
void WatchPorts() {
  const int bound = state.bootPort.load();
  std::map<int, std::string> previous;
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    if (!state.portDevice[port].empty()) previous[port] = state.portDevice[port];
  }
  const std::map<int, std::string> present = PresentPortMap(previous, bound);
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    if (port == bound) continue;
    const auto found = present.find(port);
    const std::string device = found == present.end() ? std::string() : found->second;
    const bool same = device == state.portDevice[port];
    int& result = state.portOpenResult[port];
    if (result == 0) {
      const bool lost = same && ComLost(port) != 0;
      if (same && !lost) continue;
      Release(port);
      result = kComErrIo;
      if (lost) continue;  // tried again from the next look on
    }
    state.portDevice[port] = device;
    if (device.empty()) {
      result = kComErrNoDevice;
    } else if (!same || WorthRetrying(result)) {
      OpenAndListen(port, device);
    }
  }
}

void StopWatchingPorts() {
  if (state.scanWatch > 0) StopPeriodicCall(state.scanWatch);
  state.scanWatch = 0;
}

}  // namespace

void StartScan() {
  SetWaitCursor(1);
  EndWorker();
  ClearMainPanel();

  StopWatchingPorts();
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    state.portOpenResult[port] = kComErrNoDevice;
    state.portDevice[port].clear();
  }
  WatchPorts();

  state.helpPanel = LoadPanel(0, state.uirPath.c_str(), HELP);
  if (state.helpPanel > 0) {
    ResetTextBox(state.helpPanel, HELP_TEXT, Text(kInstructions));
    InstallPopup(state.helpPanel);
  }
  state.scanWatch = StartPeriodicCall(kWatchInterval, [](void*) { WatchPorts(); }, nullptr);
  SetWaitCursor(0);
}

void EndScan() {
  // First, so that no look opens a port again behind the closing below.
  StopWatchingPorts();
  const int bootPort = state.bootPort.load();
  std::string refusals;
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    const int result = state.portOpenResult[port];
    if (result == 0 && port != bootPort) Release(port);
    if (result == kComErrPermission) refusals += PermissionDeniedLine(state.portDevice[port]);
  }
  // A scan that found nothing may have missed the instrument because this account may not open
  // its port: say which device, and what gives access.
  if (bootPort == 0 && !refusals.empty()) SetCtrlVal(state.mainPanel, MAIN_LOG, refusals);

  if (state.helpPanel > 0) {
    RemovePopup(0);
    DiscardPanel(state.helpPanel);
    state.helpPanel = 0;
  }
}

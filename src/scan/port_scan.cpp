// Port scan and instructions popup.
#include "scan/port_scan.h"

#include "engine/block_sender.h"
#include "engine/loader_state.h"
#include "engine/reception.h"
#include "loaderQelt5.h"
#include "platform/panels.h"
#include "platform/port_map.h"
#include "platform/serial.h"
#include "platform/utility.h"
#include "ui/languages.h"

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

void ListenOn(int port) {
  SetComTime(port, 1.0);
  SetXMode(port, 0);
  SetCTSMode(port, 0);
  FlushInQ(port);
  FlushOutQ(port);
  Delay(0.1);
  InstallComCallback(port, kComEventRxChar, 0, 13, Reception, nullptr);
}

}  // namespace

void StartScan() {
  SetWaitCursor(1);
  EndWorker();
  ClearMainPanel();

  for (int port = kFirstPort; port <= kLastPort; ++port) {
    state.portOpenResult[port] = OpenComConfig(port, "", 38400, kParityNone, 8, 1, 512, -1);
    if (state.portOpenResult[port] == 0) ListenOn(port);
  }

  state.helpPanel = LoadPanel(0, state.uirPath.c_str(), HELP);
  if (state.helpPanel > 0) {
    ResetTextBox(state.helpPanel, HELP_TEXT, Text(kInstructions));
    InstallPopup(state.helpPanel);
  }
  SetWaitCursor(0);
}

void EndScan() {
  const int bootPort = state.bootPort.load();
  std::string refusals;
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    const int result = state.portOpenResult[port];
    if (result == 0 && port != bootPort) {
      InstallComCallback(port, 0, 0, 0, nullptr, nullptr);
      CloseCom(port);
    }
    if (result == kComErrPermission) refusals += PermissionDeniedLine(ComDeviceName(port));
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

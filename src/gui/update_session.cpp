// DemarrerMiseAJour, FinConnexion and the Stop button.
#include "gui/update_session.h"

#include "gui/firmware_choice.h"
#include "gui/languages.h"
#include "gui/loaderQelt5.h"
#include "gui/loader_state.h"
#include "gui/port_scan.h"
#include "gui/update_history.h"
#include "platform/format.h"
#include "platform/panels.h"
#include "platform/serial.h"

namespace {

// The bootloader's port stops calling back and is closed; bootPort keeps its number until
// FinConnexion. Closing it twice does nothing.
void CloseBootPort() {
  if (const int port = state.bootPort.load(); port != 0) {
    InstallComCallback(port, 0, 0, 0, nullptr, nullptr);
    CloseCom(port);
  }
}

// Nothing bound any more, and the boot lamp says so.
void ForgetBootloader() {
  SetCtrlVal(state.mainPanel, MAIN_BOOT_LED, 0);
  SetCtrlAttribute(state.mainPanel, MAIN_BOOT_LED, ATTR_LABEL_TEXT, "Boot : Off");
  state.bootPort = 0;
  state.bootDetected = 0;
}

// No usable firmware for the bound instrument: let go of it but not of the scan. Its port stays
// open and listening with the others, so that the next banner, from it or any port, binds again
// and the update runs once the operator has put the file in place; and with nothing bound, the
// end of the scan leaves the window free to quit.
void ReleaseBootloader() {
  CloseHistoryLine(Outcome::kNotStarted, EndReason::kFileRefused);
  state.update.Bind(nullptr);
  ForgetBootloader();
  const char* file = FirmwareFileFor(state.bootloaderVariant, state.packChoice);
  SetCtrlVal(state.mainPanel, MAIN_LOG, FirmwareMissingLine(file != nullptr ? file : state.firmwarePath));
}

}  // namespace

void DemarrerMiseAJour() {
  SelectFirmwareFile(state.bootloaderVariant, state.packChoice);
  if (LocateFirmwareFile() != 0) {  // the operator has been told, or cancelled
    ReleaseBootloader();
    return;
  }

  EndScan();
  state.update.Begin();

  const int panel = state.mainPanel;
  SetCtrlAttribute(panel, MAIN_SEARCH, ATTR_DIMMED, 1);
  SetActiveCtrl(panel, MAIN_STOP);
  ResetTimer(panel, MAIN_TIMER);
  SetCtrlAttribute(panel, MAIN_TIMER, ATTR_ENABLED, 1);
  SetCtrlAttribute(panel, MAIN_ELAPSED, ATTR_TEXT_COLOR, VAL_RED);
  SetCtrlAttribute(panel, MAIN_ELAPSED, ATTR_TEXT_BOLD, 1);
  SetCtrlAttribute(panel, MAIN_KBYTES, ATTR_LABEL_TEXT, "/ " + Fixed(state.update.Image().ImageSize() / 1024.0, 1) + " Ko");
  SetCtrlAttribute(panel, MAIN_ACTIVITY, ATTR_VISIBLE, 1);
  SetCtrlVal(panel, MAIN_ACTIVITY, 0);

  state.elapsedSeconds = 0;
  state.tickCount = 0;
  state.shownStage = kStageNone;
}

void FinConnexion() {
  const int panel = state.mainPanel;
  SetCtrlAttribute(panel, MAIN_TIMER, ATTR_ENABLED, 0);
  SetCtrlAttribute(panel, MAIN_ELAPSED, ATTR_TEXT_COLOR, VAL_BLACK);
  SetCtrlAttribute(panel, MAIN_ELAPSED, ATTR_TEXT_BOLD, 0);
  SetCtrlAttribute(panel, MAIN_ACTIVITY, ATTR_VISIBLE, 0);

  CloseBootPort();
  ForgetBootloader();

  SetCtrlAttribute(panel, MAIN_STOP, ATTR_DIMMED, 0);
  SetCtrlAttribute(panel, MAIN_SEARCH, ATTR_DIMMED, 0);
  SetActiveCtrl(panel, MAIN_SEARCH);
}

void StopUpdate() {
  // Closing the port before the worker is waited for ends a write that hangs on a stalled line at
  // once, so Stop waits for a chunk at most, never for a write's time-out or the rest of a block.
  state.update.EndTransfer();
  CloseBootPort();
  state.update.EndWorker();
  // Stop is pressed during an update, or with nothing bound (then there is no line to write).
  CloseHistoryLine(Outcome::kFailure, EndReason::kInterrupted);
  FinConnexion();
}

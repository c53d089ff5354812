// DemarrerMiseAJour, FinConnexion and the Stop button.
#include "gui/update_session.h"

#include "gui/firmware_choice.h"
#include "gui/languages.h"
#include "gui/loaderQelt5.h"
#include "gui/loader_state.h"
#include "gui/port_scan.h"
#include "gui/update_history.h"
#include "platform/panels.h"
#include "platform/serial.h"
#include "text/numbers.h"

namespace {

// The bootloader's port stops calling back and is closed; the session stays bound to it until
// FinConnexion. Closing it twice does nothing.
void CloseBootPort() {
  if (const int port = state.session.Port(); port != 0) {
    InstallComCallback(port, 0, 0, 0, nullptr, nullptr);
    CloseCom(port);
  }
}

// Nothing bound any more, and the boot lamp says so.
void ForgetBootloader() {
  state.session.Release();
  SetCtrlVal(state.mainPanel, MAIN_BOOT_LED, 0);
  SetCtrlAttribute(state.mainPanel, MAIN_BOOT_LED, ATTR_LABEL_TEXT, "Boot : Off");
}

// No usable firmware for the bound instrument (`refusal` says why): let go of it but not of the
// scan. Its port stays open and listening with the others, so that the next banner, from it or any
// port, binds again and the update runs once the operator has put the file in place; and with
// nothing bound, the end of the scan leaves the window free to quit.
void ReleaseBootloader(EndReason refusal) {
  CloseHistoryLine(Outcome::kNotStarted, refusal);
  ForgetBootloader();
  SetCtrlVal(state.mainPanel, MAIN_LOG, FirmwareMissingLine(state.session.FirmwareName()));
}

}  // namespace

std::string WindowFrontEnd::Locate(const std::string& name) { return LocateFirmwareFile(name); }

void WindowFrontEnd::Refused(const std::string&, const std::string& path, const FirmwareImage& check) {
  ShowRefusedFirmware(path, check);
}

void WindowFrontEnd::Unchecked(const std::string& path, const std::string& list) {
  ShowUncheckedFirmware(path, list);
}

void WindowFrontEnd::BeforeStart() { EndScan(); }

void DemarrerMiseAJour() {
  WindowFrontEnd frontEnd;
  // "START" that could not go out ends the update at once: the progress monitor shows it as it
  // shows any other failure.
  if (const EndReason notBegun = state.session.Start(state.packChoice, frontEnd); IsRefusal(notBegun)) {
    ReleaseBootloader(notBegun);  // the operator has been told
    return;
  }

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

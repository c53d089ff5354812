// Progress monitor: activity, elapsed time, kilobytes, the bootloader's stage, and the outcome.
#include "gui/progress_monitor.h"

#include "gui/languages.h"
#include "gui/loaderQelt5.h"
#include "gui/loader_state.h"
#include "gui/update_history.h"
#include "gui/update_session.h"
#include "platform/panels.h"
#include "platform/serial.h"
#include "text/numbers.h"

namespace {

void ShowOutcome() {
  const int panel = state.mainPanel;
  // The outcome is decided: from here on nothing the bound instrument says is acted on, and this
  // timer cannot judge it a second time while the failure popup waits for the operator.
  SetCtrlAttribute(panel, MAIN_TIMER, ATTR_ENABLED, 0);
  const UpdateOutcome outcome = state.update.Decide();
  CloseHistoryLine(outcome.success ? Outcome::kSuccess : Outcome::kFailure, outcome.reason);
  if (const int port = state.session.Port(); port != 0) InstallComCallback(port, 0, 0, 0, nullptr, nullptr);

  if (outcome.success) {
    SetCtrlVal(panel, MAIN_PROGRESS, 100);
    SetCtrlAttribute(panel, MAIN_PROGRESS, ATTR_LABEL_TEXT, "100 %");
    SetCtrlAttribute(panel, MAIN_PROGRESS, ATTR_FILL_COLOR, VAL_GREEN);
    SetCtrlVal(panel, MAIN_LOG, "Operation successful ...\n");
  } else {
    SetCtrlVal(panel, MAIN_LOG, Text(kTransferInterrupted));
    MessagePopup(Text(kErrorTitle), Text(kTransferError));
  }
  SetCtrlVal(panel, MAIN_PROGRAM_LED, 0);
  FinConnexion();
}

}  // namespace

std::string ElapsedText(int seconds) {
  return ZeroPadded(seconds / 60, 2) + ":" + ZeroPadded(seconds % 60, 2);
}

void ProgressMonitorTick() {
  const int panel = state.mainPanel;
  state.tickCount += 1;
  SetCtrlVal(panel, MAIN_ACTIVITY, state.tickCount % 10);
  if (state.ticksPerSecond <= 0 || state.tickCount % state.ticksPerSecond != 0) return;

  state.elapsedSeconds += 1;
  SetCtrlVal(panel, MAIN_ELAPSED, ElapsedText(state.elapsedSeconds));
  SetCtrlVal(panel, MAIN_KBYTES, static_cast<double>(state.update.BytesSent()) / 1024.0);
  state.update.Watch();

  const DeviceStage stage = state.update.Stage();
  if (state.shownStage == stage) return;
  state.shownStage = stage;
  switch (stage) {
    case kStageErasing:
      SetCtrlVal(panel, MAIN_ERASE_LED, 1);
      SetCtrlAttribute(panel, MAIN_STOP, ATTR_DIMMED, 1);
      break;
    case kStageProgramming:
      SetCtrlVal(panel, MAIN_ERASE_LED, 0);
      SetCtrlVal(panel, MAIN_PROGRAM_LED, 1);
      SetCtrlVal(panel, MAIN_LOG, "Programming FLASH ...\n");
      break;
    case kStageFinished:
      ShowOutcome();
      break;
    default:
      break;
  }
}

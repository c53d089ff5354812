// Progress monitor: activity, elapsed time, kilobytes, the bootloader's stage, and the outcome.
#include "ui/progress_monitor.h"

#include "engine/block_sender.h"
#include "engine/loader_state.h"
#include "engine/update_session.h"
#include "loaderQelt5.h"
#include "platform/format.h"
#include "platform/panels.h"
#include "platform/serial.h"
#include "platform/utility.h"
#include "ui/languages.h"

namespace {

// A lost link or a bootloader silent for too long ends the update as a failure, the same way
// "ERROR" does; otherwise nothing could end it once Stop is dimmed.
void EndUpdateIfInstrumentGone() {
  if (state.deviceStage == kStageFinished) return;
  const LanguageTable* reason = nullptr;
  if (ComLost(state.bootPort.load()) == 1) {
    reason = &kLinkLost;
  } else {
    const double silent =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - state.lastMessageTime).count();
    if (silent > kSilenceLimitSeconds * TimeScale()) reason = &kNoAnswer;
  }
  if (reason == nullptr) return;
  SetTransferActive(0);
  SetCtrlVal(state.mainPanel, MAIN_LOG, Text(*reason));
  state.deviceStage = kStageFinished;
}

void ShowOutcome() {
  const int panel = state.mainPanel;
  // The outcome is decided: from here on nothing the bound instrument says is acted on, and this
  // timer cannot judge it a second time while the failure popup waits for the operator.
  SetCtrlAttribute(panel, MAIN_TIMER, ATTR_ENABLED, 0);
  SetTransferActive(0);
  if (const int port = state.bootPort.load(); port != 0) InstallComCallback(port, 0, 0, 0, nullptr, nullptr);

  const bool success = state.finalWord == FinalWord::kSuccess && state.imageSize > 0 &&
                       state.bytesSent.load() == static_cast<std::int64_t>(state.imageSize);
  if (success) {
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
  SetCtrlVal(panel, MAIN_KBYTES, static_cast<double>(state.bytesSent.load()) / 1024.0);
  EndUpdateIfInstrumentGone();

  if (state.shownStage == state.deviceStage) return;
  state.shownStage = state.deviceStage;
  switch (state.deviceStage) {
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

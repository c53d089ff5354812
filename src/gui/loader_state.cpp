// The one instance of the window's state, and how the update's events show on the main panel.
#include "gui/loader_state.h"

#include "gui/languages.h"
#include "gui/loaderQelt5.h"
#include "platform/panels.h"

LoaderState state;

void WindowEvents::Log(const std::string& text) { SetCtrlVal(state.mainPanel, MAIN_LOG, text); }

void WindowEvents::Ended(EndReason reason) {
  switch (reason) {
    case EndReason::kFileRefused:
      Log(Text(kImageUnreadable));
      break;
    case EndReason::kLinkLost:
      Log(Text(kLinkLost));
      break;
    case EndReason::kSilence:
      Log(Text(kNoAnswer));
      break;
    default:
      break;
  }
}

void WindowEvents::Progress(std::int64_t, unsigned percent) {
  SetCtrlVal(state.mainPanel, MAIN_PROGRESS, static_cast<int>(percent));
  SetCtrlAttribute(state.mainPanel, MAIN_PROGRESS, ATTR_LABEL_TEXT, std::to_string(percent) + " %");
}

void WindowEvents::TransferDone(std::int64_t bytesSent) {
  SetCtrlVal(state.mainPanel, MAIN_KBYTES, static_cast<double>(bytesSent) / 1024.0);
}

// The worker's last panel writes may still be on their way to this thread: deliver them now, so
// that they land before whatever the caller shows next (Start clears the panel) and not on top.
void WindowEvents::WorkerJoined() { FlushPanelCalls(); }

// Line reception in the window: read, recognise, route to the update, log.
#include "gui/reception.h"

#include "core/line_reception.h"
#include "gui/detection.h"
#include "gui/loaderQelt5.h"
#include "gui/loader_state.h"
#include "platform/format.h"
#include "platform/panels.h"
#include "platform/serial.h"

void Reception(int port, int eventMask, void*) {
  if ((eventMask & kComEventRxChar) == 0) return;

  const std::string text = ReceiveText(port);
  if (text.empty()) return;

  const BootMessage message = RecognizeMessage(text);
  if (message == BootMessage::kBanner) {
    OnBanner(port, text);
  } else if (message != BootMessage::kNone && port == state.bootPort.load()) {
    state.update.OnMessage(message, text);
  } else {
    // Only the bound bootloader drives the update: the same words from any other port are
    // shown in the log and otherwise ignored.
    SetCtrlVal(state.mainPanel, MAIN_LOG, Latin1ToUtf8(text));
  }
  ProcessDrawEvents();
}

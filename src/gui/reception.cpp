// Line reception in the window: read, recognise, route to the update, log.
#include "gui/reception.h"

#include "core/line_reception.h"
#include "gui/detection.h"
#include "gui/loaderQelt5.h"
#include "gui/loader_state.h"
#include "platform/format.h"
#include "platform/panels.h"
#include "platform/port_map.h"
#include "platform/serial.h"

void Reception(int port, int eventMask, void*) {
  if ((eventMask & kComEventRxChar) == 0 || port < kFirstPort || port > kLastPort) return;

  const ReceivedText received = ReceiveMessage(port, state.receivedTails[port]);
  if (received.text.empty()) return;

  if (received.message == BootMessage::kBanner) {
    OnBanner(port, received.text, VariantOfBanner(received.recognised));
  } else if (received.message != BootMessage::kNone && port == state.bootPort.load()) {
    state.update.OnMessage(received.message, received.text);
  } else {
    // Only the bound bootloader drives the update: the same words from any other port are
    // shown in the log and otherwise ignored.
    SetCtrlVal(state.mainPanel, MAIN_LOG, Latin1ToUtf8(received.text));
  }
  ProcessDrawEvents();
}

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
    // Looked at before the banner's reaction, which may bind this port and send "START" itself.
    const bool afterStart = port == state.bootPort.load() && state.update.Begun();
    OnBanner(port, received.text, VariantOfBanner(received.recognised));
    // A repeated banner must not hide the dialogue's next word read with it (logged above).
    if (const BootMessage beside = MessageBesideBanner(received.recognised);
        afterStart && beside != BootMessage::kNone && port == state.bootPort.load()) {
      state.update.OnMessage(beside, "");
    }
  } else if (received.message != BootMessage::kNone && port == state.bootPort.load()) {
    state.update.OnMessage(received.message, received.text);
  } else {
    // Only the bound bootloader drives the update: the same words from any other port are
    // shown in the log and otherwise ignored.
    SetCtrlVal(state.mainPanel, MAIN_LOG, Latin1ToUtf8(received.text));
  }
  ProcessDrawEvents();
}

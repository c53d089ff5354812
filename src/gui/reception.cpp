// Line reception in the window: read, recognise, route to the update, log.
#include "gui/reception.h"

#include "core/line_reception.h"
#include "core/serial_link.h"
#include "gui/detection.h"
#include "gui/loaderQelt5.h"
#include "gui/loader_state.h"
#include "platform/panels.h"
#include "platform/port_map.h"
#include "platform/serial.h"

void Reception(int port, int eventMask, void*) {
  if ((eventMask & kComEventRxChar) == 0 || port < kFirstPort || port > kLastPort) return;

  SerialLink link(port);
  const ReceivedText received = ReceiveMessage(link, state.receivedTails[port]);
  if (received.text.empty()) return;

  const int bound = state.session.Port();
  if (received.message == BootMessage::kBanner) {
    // Looked at before the banner's reaction, which may bind this port and send "START" itself.
    const bool afterStart = port == bound && state.update.Begun();
    OnBanner(port, received);
    if (afterStart && port == state.session.Port()) state.update.OnRepeatedBanner(received.recognised);
  } else if (received.message != BootMessage::kNone && port == bound) {
    state.update.OnMessage(received.message, received.text);
  } else if (bound == 0 || port == bound) {
    // Only the bound bootloader drives the update. Before one is bound, what any port says is
    // shown, and otherwise ignored; once one is, the log holds its words and the loader's alone.
    SetCtrlVal(state.mainPanel, MAIN_LOG, ReceivedTextForLog(received.text));
  }
  ProcessDrawEvents();
}

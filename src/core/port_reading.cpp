// Reading a line on a thread of its own: the wait for a banner, and an update's read-route loop.
#include "core/port_reading.h"

#include <chrono>

namespace {

// Unscaled, whatever the protocol's time scale: these bound how soon a stop, an interruption or
// the watchdog's turn is seen, not the dialogue.
constexpr double kReadWaitSeconds = 0.2;
constexpr auto kWatchInterval = std::chrono::seconds(1);
// A line that is closed or lost answers every wait at once: the update thread pauses instead of
// spinning on it, until the watchdog or the interruption ends the update.
constexpr double kDeadLinePauseSeconds = 0.2;

}  // namespace

std::optional<ReceivedText> AwaitBanner(Link& link, std::string& tail, const std::function<bool()>& stop,
                                        ProtocolClock& clock) {
  while (!stop()) {
    const int waiting = link.WaitForInput(kReadWaitSeconds);
    if (waiting == 0) continue;
    if (waiting < 0) return std::nullopt;
    ReceivedText received = ReceiveMessage(link, tail, clock);
    if (received.message == BootMessage::kBanner && !stop()) return received;
  }
  return std::nullopt;
}

UpdateOutcome ReadUntilEnd(InstrumentUpdate& update, std::string& tail, const std::function<bool()>& interrupted) {
  ProtocolClock& clock = update.Time();
  Link* const link = update.BoundLink();
  auto nextWatch = clock.Now() + kWatchInterval;
  while (update.Stage() != kStageFinished) {
    // Also catches an interruption that came while Begin was setting the update up afresh.
    if (interrupted()) {
      update.Interrupt();
      break;
    }
    const int waiting = link != nullptr ? link->WaitForInput(kReadWaitSeconds) : -1;
    if (waiting == 1) {
      const ReceivedText received = ReceiveMessage(*link, tail, clock);
      if (received.message != BootMessage::kNone || !received.text.empty()) {
        update.OnMessage(received.message, received.text);
      }
      if (received.message == BootMessage::kBanner) update.OnRepeatedBanner(received.recognised);
    } else if (waiting < 0) {
      clock.SleepFor(kDeadLinePauseSeconds);
    }
    if (clock.Now() >= nextWatch) {
      update.Watch();
      nextWatch += kWatchInterval;
    }
  }
  update.EndWorker();
  return update.Decide();
}

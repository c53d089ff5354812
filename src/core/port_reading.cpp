// Reading a port on a thread of its own: the wait for a banner, and an update's read-route loop.
#include "core/port_reading.h"

#include <chrono>
#include <thread>

#include "platform/serial.h"

namespace {

using Clock = std::chrono::steady_clock;

// Real time, whatever the protocol's time scale: these bound how soon a stop, an interruption or
// the watchdog's turn is seen, not the dialogue.
constexpr double kReadWaitSeconds = 0.2;
constexpr auto kWatchInterval = std::chrono::seconds(1);
// A port that is closed or lost answers every wait at once: the update thread pauses instead of
// spinning on it, until the watchdog or the interruption ends the update.
constexpr auto kDeadPortPause = std::chrono::milliseconds(200);

}  // namespace

std::optional<ReceivedText> AwaitBanner(int port, std::string& tail, const std::function<bool()>& stop) {
  while (!stop()) {
    const int waiting = ComWaitForInput(port, kReadWaitSeconds);
    if (waiting == 0) continue;
    if (waiting < 0) return std::nullopt;
    ReceivedText received = ReceiveMessage(port, tail);
    if (received.message == BootMessage::kBanner && !stop()) return received;
  }
  return std::nullopt;
}

UpdateOutcome ReadUntilEnd(InstrumentUpdate& update, std::string& tail, const std::function<bool()>& interrupted) {
  const int port = update.Port();
  auto nextWatch = Clock::now() + kWatchInterval;
  while (update.Stage() != kStageFinished) {
    // Also catches an interruption that came while Begin was setting the update up afresh.
    if (interrupted()) {
      update.Interrupt();
      break;
    }
    const int waiting = ComWaitForInput(port, kReadWaitSeconds);
    if (waiting == 1) {
      const ReceivedText received = ReceiveMessage(port, tail);
      if (received.message != BootMessage::kNone || !received.text.empty()) {
        update.OnMessage(received.message, received.text);
      }
      // A repeated banner must not hide the dialogue's next word read with it (logged above).
      if (received.message == BootMessage::kBanner && update.Begun()) {
        if (const BootMessage beside = MessageBesideBanner(received.recognised); beside != BootMessage::kNone) {
          update.OnMessage(beside, "");
        }
      }
    } else if (waiting < 0) {
      std::this_thread::sleep_for(kDeadPortPause);
    }
    if (Clock::now() >= nextWatch) {
      update.Watch();
      nextWatch += kWatchInterval;
    }
  }
  update.EndWorker();
  return update.Decide();
}

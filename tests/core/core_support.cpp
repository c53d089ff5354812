// The core's test driver, its recorded events, and the simulated instrument at the tests' time scale.
#include "core_support.h"

#include <chrono>

#include <gtest/gtest.h>

#include "core/line_reception.h"
#include "core/port_reading.h"
#include "core/serial_link.h"
#include "platform/serial.h"

// --- Events -------------------------------------------------------------------------------------

void RecordingEvents::Log(const std::string& text) {
  std::lock_guard lock(mutex_);
  events_.log.push_back(text);
}

void RecordingEvents::Ended(EndReason reason) {
  std::lock_guard lock(mutex_);
  events_.ended.push_back(reason);
}

void RecordingEvents::StageChanged(DeviceStage stage) {
  std::lock_guard lock(mutex_);
  events_.stages.push_back(stage);
}

void RecordingEvents::Progress(std::int64_t bytesSent, unsigned percent) {
  std::lock_guard lock(mutex_);
  events_.progressBytes.push_back(bytesSent);
  events_.progressPercents.push_back(percent);
}

void RecordingEvents::BlockSent(std::int64_t, unsigned percent) {
  std::lock_guard lock(mutex_);
  events_.blocksSent.push_back(percent);
}

void RecordingEvents::TransferDone(std::int64_t bytesSent) {
  std::lock_guard lock(mutex_);
  events_.transferDone.push_back(bytesSent);
}

void RecordingEvents::WorkerJoined() {
  std::lock_guard lock(mutex_);
  events_.workersJoined += 1;
}

// The copy is made under the lock, so a test can walk it while the update's threads go on
// recording.
RecordedEvents RecordingEvents::Copy() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// --- The driver ---------------------------------------------------------------------------------

UpdateDriver::UpdateDriver(int port, const std::string& device, const std::string& firmware,
                           std::function<void()> afterCheck)
    : port_(port), firmware_(firmware), afterCheck_(std::move(afterCheck)) {
  // The port is opened on the caller's thread, so Opened() is settled once the constructor
  // returns. On failure no reader starts and the destructor has nothing to join or close.
  const int result = OpenForListening(port_, device);
  if (result != 0) {
    ADD_FAILURE() << "cannot open " << device << " as port " << port_ << ": " << result;
    return;
  }
  opened_ = true;
  reader_ = std::jthread([this](std::stop_token stop) { Read(stop); });
}

UpdateDriver::~UpdateDriver() {
  // Joining comes before locking because Read takes mutex_ to store its outcome; holding it here
  // would deadlock the join.
  if (reader_.joinable()) {
    reader_.request_stop();
    reader_.join();
  }
  std::lock_guard lock(mutex_);
  // Read sets ended_ only after closing the port, so this closes it just when Read returned
  // without a banner.
  if (opened_ && !ended_) {
    update_.EndWorker();
    CloseCom(port_);
  }
}

void UpdateDriver::Read(std::stop_token stop) {
  const auto stopped = [&stop] { return stop.stop_requested(); };
  std::string tail;
  SerialLink link(port_);
  if (!AwaitBanner(link, tail, stopped)) return;
  update_.Bind(SerialLinkTo(port_));
  // A failed check is recorded but does not stop the run: Begin still follows.
  EXPECT_EQ(update_.VerifierFichier(firmware_), 0) << firmware_;
  if (afterCheck_) afterCheck_();
  update_.Begin();
  const UpdateOutcome outcome = ReadUntilEnd(update_, tail, stopped);
  CloseCom(port_);
  {
    // The outcome and the flag change under one lock and after CloseCom, so whoever sees ended_
    // true finds the outcome stored and the port closed.
    std::lock_guard lock(mutex_);
    outcome_ = outcome;
    ended_ = true;
  }
  endedChanged_.notify_all();
}

bool UpdateDriver::WaitForEnd(double seconds) {
  std::unique_lock lock(mutex_);
  // The predicate covers an end that came before the call as well as spurious wakeups. If no
  // banner arrives, ended_ stays false and the full time passes.
  return endedChanged_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return ended_; });
}

UpdateOutcome UpdateDriver::Outcome() {
  std::lock_guard lock(mutex_);
  return outcome_;
}

// --- The simulator ------------------------------------------------------------------------------

namespace {

// The scale goes in front of the caller's words: {"--x"} becomes {"--time-scale", "0.020000",
// "--x"}.
std::vector<std::string> AtTestScale(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"--time-scale", std::to_string(kTestTimeScale)};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

}  // namespace

Simulator::Simulator(const std::vector<std::string>& arguments) : child_(AtTestScale(arguments)) {}

std::string Simulator::ReportField(const std::string& name) const {
  const std::string report = child_.Report();
  const std::string key = "\"" + name + "\": ";
  std::size_t at = report.find(key);
  // The placeholder names the missing field, so a failed comparison shows which one it was.
  if (at == std::string::npos) return "<no " + name + ">";
  at += key.size();
  // The token runs to the next comma, newline or brace: "count": 3, gives 3. A string value
  // holding a comma would be cut there.
  return report.substr(at, report.find_first_of(",\n}", at) - at);
}

std::string Simulator::Diagnostics() const { return child_.Report() + "\n" + child_.Errors(); }

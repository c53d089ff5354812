// Test support for the core: a driver that plays a threaded front end's part for one update on one
// port, the events it records, and qelt5-bootsim at the tests' time scale. No Qt, no event loop.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bootsim_child.h"
#include "core/update.h"

// Time scale of every protocol wait in these tests, the simulator's included.
constexpr double kTestTimeScale = 0.02;

// What an update reported, in the order it came.
struct RecordedEvents {
  std::vector<std::string> log;
  std::vector<DeviceStage> stages;
  std::vector<std::int64_t> progressBytes;
  std::vector<unsigned> progressPercents;
  std::vector<unsigned> blocksSent;  // BlockSent's percentages
  std::vector<std::int64_t> transferDone;
  std::vector<EndReason> ended;
  int workersJoined = 0;
};

// Events come from the update's thread, its worker and whoever interrupts it, so every record is
// guarded; tests read a copy.
class RecordingEvents : public UpdateEvents {
 public:
  void Log(const std::string& text) override;
  void Ended(EndReason reason) override;
  void StageChanged(DeviceStage stage) override;
  void Progress(std::int64_t bytesSent, unsigned percent) override;
  void BlockSent(std::int64_t bytesSent, unsigned percent) override;
  void TransferDone(std::int64_t bytesSent) override;
  void WorkerJoined() override;
  RecordedEvents Copy() const;

 private:
  mutable std::mutex mutex_;
  RecordedEvents events_;
};

// One update on one port, read on a thread of its own as the command line reads it: the port is
// opened for listening; a banner binds the update, checks `firmware` and begins; then the core's
// ReadUntilEnd runs the update to its outcome, and the port is closed.
class UpdateDriver {
 public:
  // `afterCheck`, if given, runs on the reader thread between the file check and Begin.
  UpdateDriver(int port, const std::string& device, const std::string& firmware,
               std::function<void()> afterCheck = {});
  UpdateDriver(const UpdateDriver&) = delete;
  UpdateDriver& operator=(const UpdateDriver&) = delete;
  // Stops reading; an update still running is ended and its port closed.
  ~UpdateDriver();

  bool Opened() const { return opened_; }
  // Waits until the update has finished and its port is closed; false after `seconds`.
  bool WaitForEnd(double seconds = 30);
  // Decide()'s answer, once WaitForEnd has returned true.
  UpdateOutcome Outcome();
  InstrumentUpdate& Update() { return update_; }
  RecordedEvents Events() const { return events_.Copy(); }

 private:
  void Read(std::stop_token stop);

  const int port_;
  const std::string firmware_;
  const std::function<void()> afterCheck_;
  bool opened_ = false;
  RecordingEvents events_;
  InstrumentUpdate update_{events_};
  std::mutex mutex_;
  std::condition_variable endedChanged_;
  bool ended_ = false;
  UpdateOutcome outcome_;
  std::jthread reader_;  // last: it stops before anything it uses goes
};

// qelt5-bootsim as a child process at the tests' time scale.
class Simulator {
 public:
  explicit Simulator(const std::vector<std::string>& arguments);
  // The loader's side of its link ("" if it did not say).
  const std::string& Port() const { return child_.Port(); }
  // Its exit status once it has ended; -1 if it had to be killed after `seconds`.
  int WaitForExit(double seconds = 30) { return child_.Wait(seconds); }
  // The raw JSON token of a field of its report ("true", "null", "3", "\"ERROR\""...).
  std::string ReportField(const std::string& name) const;
  // Its report and standard error, for failure messages.
  std::string Diagnostics() const;

 private:
  BootsimChild child_;
};

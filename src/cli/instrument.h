// One bound instrument of qelt5-update: its session run on its port's reader thread, what the
// update reports shown on the terminal and the event stream, and the record the report is made of.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "cli/events.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "core/instrument_session.h"
#include "core/line_reception.h"
#include "core/update.h"

// What the instruments of one run share: its options, the terminal and the event stream, the
// operator's Ctrl+C, where firmware is found and where the history goes.
struct RunContext {
  const Options& options;
  ::Progress& progress;
  EventStream& events;
  const std::atomic<int>& interrupts;  // the operator's Ctrl+C, counted
  const bool canAsk;                   // a pack may be asked on the terminal
  std::string firmwareDir{};           // absolute
  std::string historyPath{};           // "" with --no-history
  std::mutex questionMutex{};          // one question on the terminal at a time
  std::atomic<bool> historyWarned{false};  // one warning a run, however many lines fail
};

// The record and the lines are written by the update thread and the worker (the log) and read by
// the main thread: every member that changes is guarded, or atomic.
class Instrument final : public UpdateEvents, private SessionFrontEnd {
 public:
  // The banner `banner`, read from `port` on `device`, binds a new instrument; `order` is its place
  // among the run's bindings. On the port's reader thread.
  Instrument(RunContext& run, int port, std::string device, const ReceivedText& banner, std::size_t order);

  int Port() const { return port_; }
  std::size_t Order() const { return order_; }

  // The update, on the calling thread (the port's reader, which reads it with `tail`): the pack,
  // the firmware file and its check, "START", the dialogue to its outcome, then the port closed
  // and the history line written.
  void Run(std::string& tail);
  // Ctrl+C: the update ends, or does not begin; its port is closed, which cuts a write short. Any
  // thread.
  void Interrupt();

  // "COM3 /dev/ttyUSB0 B de"
  std::string Label() const;
  // The instrument's line on a terminal: port, model, stage (or outcome), percent, KB, elapsed.
  std::string StatusLine() const;
  // The record with its log, handed over once the update has ended and nothing else will look at
  // it.
  InstrumentRecord TakeRecord();

  // Set by the station, under its own lock, once Run has returned: nothing of it runs any more.
  std::atomic<bool> ended{false};

  // UpdateEvents.
  void Log(const std::string& text) override;
  void Ended(EndReason reason) override;
  void StageChanged(DeviceStage stage) override;
  void BlockSent(std::int64_t bytesSent, unsigned percent) override;

 private:
  // SessionFrontEnd: the firmware folder of the run, and the terminal.
  std::string Locate(const std::string& name) override;
  void Refused(const std::string& name, const std::string& path, const FirmwareImage& check) override;
  void Unchecked(const std::string& path, const std::string& list) override;

  // The pack from --pack, or asked on the terminal; -1 if none.
  int ChoosePack();
  // Closes the port, finishes the record and writes the history line.
  void End(Outcome outcome, EndReason reason);
  InstrumentRecord RecordLocked() const;

  RunContext& run_;
  const int port_;
  const std::string device_;
  const std::size_t order_;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;  // UTF-8, mutex_
  std::int64_t bytesSent_ = 0;    // mutex_: once ended

  // Last, so that they go first: the worker reports through the members above until it is joined.
  InstrumentUpdate update_{*this};
  InstrumentSession session_{update_, "qelt5-update", "command line"};
};

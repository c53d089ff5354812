// The listening of qelt5-update: the watched ports, a reader thread per open port that becomes its
// instrument's update thread once a banner binds it (cli/instrument.h), and the run's modes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/events.h"
#include "cli/instrument.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "core/line_reception.h"
#include "platform/port_watch.h"

struct RunResult {
  std::vector<InstrumentRecord> records;  // in the order the banners bound their ports
  bool interrupted = false;               // Ctrl+C ended the run, or an update
  std::vector<std::string> refusals;      // ports refused for access or as busy, and the fix
};

class Station {
 public:
  // `interrupts` counts the operator's Ctrl+C; `canAsk`: a pack may be asked on the terminal.
  // `events` hears of every instrument bound, each stage, block and outcome, in order per port.
  Station(const Options& options, Progress& progress, EventStream& events, const std::atomic<int>& interrupts,
          bool canAsk);
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;
  ~Station();

  // Listens and updates until the mode's end. Every port is closed when it returns.
  RunResult Run();

  // Tests only: ports are opened with `open` (on the opens' threads) instead of OpenForListening.
  void OpenPortsWithForTests(std::function<int(int port, const std::string& device)> open);

 private:
  struct Listener;

  // PortWatch's hooks on the main thread: a reader for a port just opened, and its end.
  int StartReader(int port, const std::string& device);
  void Release(int port);
  bool Wanted(int port, const std::string& device) const;

  // A reader thread's body: listens on `port` until released, or runs the update a banner binds.
  void Listen(Listener& listener);
  // Binds the listener's port to a new instrument of `banner` if the mode still takes one; else
  // nullptr.
  Instrument* TryBind(Listener& listener, const ReceivedText& banner);
  // The bound update has ended and closed its port: the port is no longer held.
  void Unbind(Listener& listener, Instrument& instrument);
  // Ends the port's reader thread and forgets it; a running update's port is left alone.
  void Retire(int port);
  // The reader of the listener's bound port is gone: its instrument is kept as its record only.
  void Forget(Listener& listener);
  // Forget's part under the lock: true if the listener's instrument was found and packed away.
  bool ForgetLocked(Listener& listener);
  void StopListening();
  void InterruptUpdates();
  bool UpdatesDone();
  std::vector<std::string> StatusLines();

  const Options& options_;
  Progress& progress_;
  RunContext run_;  // what every instrument of this run shares
  PortWatch watch_;
  PortWatch::Hooks hooks_;

  // Guards every listener's `bound` and `done`, the instruments list, the held and finished ports
  // and whether banners are still taken. Never held while waiting on a port or a thread.
  std::mutex mutex_;
  std::map<int, std::unique_ptr<Listener>> listeners_;  // the map itself: main thread only
  std::set<int> forgetting_;                            // main thread: dropped by the current look
  std::vector<std::unique_ptr<Instrument>> instruments_;  // bound, and not yet forgotten by their port
  // What is kept of an instrument once its port's reader is gone: its record and its last line,
  // so that a station that runs for days holds no image, thread or port of an ended update.
  struct Finished {
    std::size_t order = 0;  // the instruments' order of binding
    InstrumentRecord record;  // its log packed into the two below until the run's end
    std::string logText;      // the log's lines one after another
    std::vector<std::uint32_t> logLengths;
    std::string statusLine;
  };
  std::vector<Finished> finished_instruments_;
  std::size_t bindings_ = 0;
  std::set<int> held_;      // ports bound to an update that has not ended
  std::set<int> finished_;  // ports whose update ended since the last look: the watch forgets them
  bool accepting_ = true;
};

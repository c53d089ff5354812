// The listening of qelt5-update: PortWatch looks on the main thread and opens each port on a thread
// of its own, one reader thread per open port, and a banner binds the port to an instrument whose
// update runs on that reader thread.
#include "cli/station.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "core/history.h"
#include "core/line_reception.h"
#include "core/port_reading.h"
#include "core/serial_link.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/port_map.h"
#include "platform/serial.h"

namespace {

using Clock = std::chrono::steady_clock;

// Real time, whatever the protocol's time scale: cables are plugged in at human speed.
constexpr auto kLookInterval = std::chrono::milliseconds(500);
constexpr auto kTick = std::chrono::milliseconds(50);
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

}  // namespace

struct Station::Listener {
  int port = 0;
  std::string device;
  std::atomic<bool> stop{false};
  bool bound = false;  // mutex_
  bool done = false;   // mutex_: the bound update has ended and closed the port
  Instrument* instrument = nullptr;  // mutex_: the one its banner bound
  std::string tail;    // reader thread: what its last read left for the next (ReceiveMessage)
  std::thread thread;
};

Station::Station(const Options& options, Progress& progress, EventStream& events, const std::atomic<int>& interrupts,
                 bool canAsk)
    : options_(options), progress_(progress), run_{options, progress, events, interrupts, canAsk} {
  run_.firmwareDir = AbsoluteUtf8Path(options.firmwareDir);
  if (!options.noHistory) run_.historyPath = HistoryFile(options);
  // On the opens' own threads: nothing of this station's, which may be gone when a slow one returns.
  hooks_.open = [](int port, const std::string& device) { return OpenForListening(port, device); };
  hooks_.listen = [this](int port, const std::string& device) { return StartReader(port, device); };
  hooks_.release = [this](int port) { Release(port); };
  hooks_.wanted = [this](int port, const std::string& device) { return Wanted(port, device); };
}

Station::~Station() = default;

void Station::OpenPortsWithForTests(std::function<int(int port, const std::string& device)> open) {
  hooks_.open = std::move(open);
}

int Station::StartReader(int port, const std::string& device) {
  Retire(port);  // a reader left from an earlier device under this number
  // Still there: its update owns the number until it has closed its port, so this open is not it.
  if (listeners_.contains(port)) return kComErrBusy;
  auto listener = std::make_unique<Listener>();
  listener->port = port;
  listener->device = device;
  Listener& started = *listener;
  listeners_[port] = std::move(listener);
  started.thread = std::thread([this, &started] { Listen(started); });
  return 0;
}

void Station::Release(int port) { Retire(port); }

bool Station::Wanted(int port, const std::string& device) const {
  // A port whose update has just ended is dropped for one look, so that the next look opens it
  // afresh: the update closed it, and the watch must not take it for still open.
  if (forgetting_.contains(port)) return false;
  return PortSelected(options_, port, device);
}

void Station::Retire(int port) {
  const auto found = listeners_.find(port);
  if (found == listeners_.end()) return;
  Listener& listener = *found->second;
  bool bound = false;
  {
    std::lock_guard lock(mutex_);
    // A bound port belongs to its update until the update has closed it.
    if (listener.bound && !listener.done) return;
    listener.stop = true;
    bound = listener.bound;
  }
  if (!bound) CloseCom(port);  // also cuts the reader's wait short
  if (listener.thread.joinable()) listener.thread.join();
  if (bound) Forget(listener);
  listeners_.erase(found);
}

void Station::Forget(Listener& listener) {
  if (ForgetLocked(listener)) ReturnFreedMemory();  // milliseconds: not while the readers wait for the lock
}

bool Station::ForgetLocked(Listener& listener) {
  std::lock_guard lock(mutex_);
  for (auto instrument = instruments_.begin(); instrument != instruments_.end(); ++instrument) {
    if (instrument->get() != listener.instrument) continue;
    listener.instrument = nullptr;
    Finished finished;
    finished.order = (*instrument)->Order();
    finished.statusLine = (*instrument)->StatusLine();
    finished.record = (*instrument)->TakeRecord();
    // A line of a few bytes costs a string of 32: a 16 MiB update logs some 2000 lines. Packed
    // in blocks of their exact size, made once, so that what is kept leaves no holes between.
    std::size_t bytes = 0;
    for (const std::string& line : finished.record.log) bytes += line.size();
    finished.logText.reserve(bytes);
    finished.logLengths.reserve(finished.record.log.size());
    for (const std::string& line : finished.record.log) {
      finished.logText += line;
      finished.logLengths.push_back(static_cast<std::uint32_t>(line.size()));
    }
    std::vector<std::string>().swap(finished.record.log);  // its storage too (= {} keeps it)
    finished_instruments_.push_back(std::move(finished));
    instruments_.erase(instrument);
    return true;
  }
  return false;
}

void Station::Listen(Listener& listener) {
  // Closed, or the device went: the next look releases the port, and opens it again if the device
  // comes back.
  SerialLink link(listener.port);
  while (const auto banner = AwaitBanner(link, listener.tail, [&listener] { return listener.stop.load(); })) {
    if (Instrument* instrument = TryBind(listener, *banner)) {
      instrument->Run(listener.tail);
      Unbind(listener, *instrument);
      return;
    }
  }
}

Instrument* Station::TryBind(Listener& listener, const ReceivedText& banner) {
  std::lock_guard lock(mutex_);
  if (listener.stop.load() || !accepting_) return nullptr;
  instruments_.push_back(std::make_unique<Instrument>(run_, listener.port, listener.device, banner, bindings_++));
  held_.insert(listener.port);
  listener.bound = true;
  listener.instrument = instruments_.back().get();
  if (options_.mode == RunMode::kFirst) accepting_ = false;
  return listener.instrument;
}

void Station::Unbind(Listener& listener, Instrument& instrument) {
  std::lock_guard lock(mutex_);
  held_.erase(listener.port);
  finished_.insert(listener.port);
  listener.done = true;
  instrument.ended = true;
}

void Station::StopListening() {
  std::set<int> held;
  {
    std::lock_guard lock(mutex_);
    accepting_ = false;
    held = held_;
  }
  watch_.ReleaseAll(held, hooks_);
}

void Station::InterruptUpdates() {
  std::vector<Instrument*> running;
  {
    std::lock_guard lock(mutex_);
    for (const auto& instrument : instruments_) {
      if (!instrument->ended.load()) running.push_back(instrument.get());
    }
  }
  // An update that has just ended by itself keeps its own outcome: the update decides.
  for (Instrument* instrument : running) instrument->Interrupt();
}

bool Station::UpdatesDone() {
  std::lock_guard lock(mutex_);
  for (const auto& instrument : instruments_) {
    if (!instrument->ended.load()) return false;
  }
  return true;
}

std::vector<std::string> Station::StatusLines() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  std::vector<std::pair<std::size_t, std::string>> ordered;
  for (const auto& instrument : instruments_) ordered.emplace_back(instrument->Order(), instrument->StatusLine());
  for (const Finished& finished : finished_instruments_) ordered.emplace_back(finished.order, finished.statusLine);
  std::sort(ordered.begin(), ordered.end());
  for (auto& [order, line] : ordered) lines.push_back(std::move(line));
  return lines;
}

RunResult Station::Run() {
  RunResult result;
  const bool station = options_.mode == RunMode::kStation;
  const auto began = Clock::now();
  const auto deadline = began + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(options_.waitSeconds));
  bool listening = true;
  bool updatesInterrupted = false;
  auto nextLook = began;
  auto nextRedraw = began;
  watch_.Reset();
  for (;;) {
    const int interrupts = run_.interrupts.load();
    const auto now = Clock::now();
    if (listening) {
      bool taken = false;
      {
        std::lock_guard lock(mutex_);
        taken = !accepting_;
      }
      if (interrupts > 0 || taken || (!station && now >= deadline)) {
        StopListening();
        listening = false;
        if (station && interrupts == 1 && !UpdatesDone()) {
          progress_.Message("Ctrl+C: no longer listening; the running updates finish (Ctrl+C again interrupts them)");
        }
      } else if (now >= nextLook) {
        std::set<int> held;
        {
          std::lock_guard lock(mutex_);
          forgetting_.swap(finished_);
          finished_.clear();
          held = held_;
        }
        watch_.Look(held, hooks_);
        forgetting_.clear();
        nextLook = now + kLookInterval;
      } else {
        watch_.Collect(hooks_);  // ports whose open has returned listen from this tick on
      }
    }
    // Outside station mode one Ctrl+C ends everything; a station lets running updates finish
    // after the first and ends them at the second.
    if (!updatesInterrupted && interrupts >= (station ? 2 : 1)) {
      InterruptUpdates();
      updatesInterrupted = true;
      // Updates that it interrupted say so in their records; one that had ended keeps its outcome.
      // Only a wait that no instrument answered is interrupted as a whole (an ended instrument has
      // left instruments_ by now: count the bindings).
      std::lock_guard lock(mutex_);
      result.interrupted = !station && bindings_ == 0;
    }
    if (!listening && UpdatesDone()) break;
    if (progress_.Terminal() && now >= nextRedraw) {
      progress_.Redraw(StatusLines());
      nextRedraw = now + kRedrawInterval;
    }
    std::this_thread::sleep_for(kTick);
  }
  progress_.Redraw(StatusLines());

  // Every update has ended: what is left are readers of unbound ports and threads of ended updates.
  std::vector<int> ports;
  for (const auto& entry : listeners_) ports.push_back(entry.first);
  for (int port : ports) Retire(port);
  // Every reader is gone, and with it every instrument but its record.
  std::sort(finished_instruments_.begin(), finished_instruments_.end(),
            [](const Finished& a, const Finished& b) { return a.order < b.order; });
  for (Finished& finished : finished_instruments_) {
    std::size_t at = 0;
    for (const std::uint32_t length : finished.logLengths) {
      finished.record.log.push_back(finished.logText.substr(at, length));
      at += length;
    }
    result.records.push_back(std::move(finished.record));
  }
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    const std::string& device = watch_.Device(port);
    if (watch_.Result(port) == kComErrPermission) {
      result.refusals.push_back("permission denied on " + device +
                                ": add your account to the dialout group, then log in again");
    } else if (watch_.Result(port) == kComErrBusy) {
      result.refusals.push_back(device + " is held by another program: close that program, then try again");
    }
  }
  return result;
}

// The listening and the updates of qelt5-update: PortWatch looks on the main thread and opens each
// port on a thread of its own, one reader thread per open port, and the update of each bound
// instrument on its port's reader thread.
#include "cli/station.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>

#include "core/firmware_image.h"
#include "core/history.h"
#include "core/line_reception.h"
#include "core/port_reading.h"
#include "core/serial_link.h"
#include "core/update.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/journal.h"
#include "platform/port_map.h"
#include "platform/serial.h"
#include "platform/terminal.h"
#include "platform/utility.h"

namespace {

using Clock = std::chrono::steady_clock;

// Real time, whatever the protocol's time scale: cables are plugged in at human speed.
constexpr auto kLookInterval = std::chrono::milliseconds(500);
// The question of a pack looks at the interruption this often (real seconds).
constexpr double kQuestionLookSeconds = 0.2;
constexpr auto kTick = std::chrono::milliseconds(50);
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
constexpr auto kHistoryWaitAfterInterrupt = std::chrono::milliseconds(500);

// "mm:ss", as the window shows the elapsed time.
std::string MinutesSeconds(double seconds) {
  const long long whole = static_cast<long long>(seconds);
  return ZeroPadded(whole / 60, 2) + ":" + ZeroPadded(whole % 60, 2);
}

// What the operator is told of a firmware file refused at its check, and what to do about it.
std::string RefusalMessage(const FirmwareImage& check, const std::string& name, const std::string& path,
                           const std::string& folder) {
  const std::string& source = check.ChecksumSource();
  switch (check.Refusal()) {
    case FileRefusal::kChecksumMismatch:
      return "the firmware file " + path + " does not match " +
             (source.empty() ? "--sha256" : "its published checksum in " + source) + ": expected SHA-256 " +
             check.ExpectedSha256() + ", the file's is " + check.ActualSha256() + ": get the firmware file again";
    case FileRefusal::kChecksumFileUnreadable:
      return "the checksum file " + source + " cannot be read: it must be a regular file of at most 1 MiB that " +
             "you may read";
    case FileRefusal::kChecksumFileMalformed:
      return "the checksum file " + source + " is malformed at line " + std::to_string(check.ChecksumLine()) +
             ": each line must be one that sha256sum --check reads, such as 'HEX  NAME' or " +
             "'SHA256 (NAME) = HEX', and give the file one digest; " +
             "replace it with the published one";
    case FileRefusal::kMissing:
      return "the firmware file " + name + " is missing in " + folder +
             ": put it there, or name its folder with --firmware-dir";
    case FileRefusal::kNotRegularFile:
      return "the firmware file " + path + " is not a regular file: put the firmware file in its place";
    case FileRefusal::kTooLarge:
      return "the firmware file " + path + " is larger than 16 MiB: it is not firmware";
    case FileRefusal::kEmpty:
      return "the firmware file " + path + " is empty: download the firmware file again";
    default:
      return "the firmware file " + path + " cannot be read: check its permissions";
  }
}

}  // namespace

struct Station::Listener {
  int port = 0;
  std::string device;
  std::atomic<bool> stop{false};
  bool bound = false;  // mutex_
  bool done = false;   // mutex_: the bound update has ended and closed the port
  std::string tail;    // reader thread: what its last read left for the next (ReceiveMessage)
  std::thread thread;
};

// One bound instrument: its update, and the record the report is made of. The record is written
// by the update thread and the worker (the log) and read by the main thread: under its mutex.
class Station::Instrument final : public UpdateEvents {
 public:
  // ::Progress: UpdateEvents has a member of that name.
  Instrument(::Progress& progress, EventStream& events, Listener& listener)
      : listener(listener), progress_(progress), events_(events), boundAt_(Clock::now()) {
    record_.port = listener.port;
    record_.device = listener.device;
    record_.start = std::chrono::system_clock::now();
  }

  int Port() const { return listener.port; }

  void Log(const std::string& text) override {
    std::string shown;
    {
      std::lock_guard lock(mutex_);
      record_.log.push_back(text);
      if (!verbose) return;
      // Received text: a terminal must never get its controls. The line's own end is not shown.
      std::string_view line = text;
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
      shown = "COM" + std::to_string(listener.port) + ": ";
      AppendPrintable(shown, line);
    }
    progress_.Verbose(shown);
  }
  void Ended(EndReason reason) override {
    switch (reason) {
      case EndReason::kFileRefused:
        progress_.Message(Label() + ": the firmware file could not be read whole, or changed after its check: " +
                          "leave it in place while instruments are updated");
        break;
      case EndReason::kSilence:
        progress_.Message(Label() + ": the bootloader fell silent: restart the instrument in boot mode");
        break;
      case EndReason::kLinkLost:
        progress_.Message(Label() + ": the port went away: check the cable, then restart the instrument in boot mode");
        break;
      default:
        break;
    }
  }
  void StageChanged(DeviceStage stage) override {
    // The outcome line says that it finished, and how; the event comes once the worker is gone.
    if (stage == kStageFinished) return;
    progress_.Event(Label() + ": " + StageText(stage));
    events_.Stage(Port(), stage);
  }
  // Every block, whether the percentage grew or, after a repeated "START OK", went back.
  void BlockSent(std::int64_t bytesSent, unsigned percent) override {
    int blocksTotal = 0;
    {
      std::lock_guard lock(mutex_);
      blocksTotal = record_.blocksTotal;
    }
    events_.Progress(Port(), bytesSent, percent, blocksTotal);
    // A log or a plain terminal gets a line per block where a terminal has its redrawn line.
    if (!progress_.Terminal()) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - boundAt_).count();
      progress_.Event("COM" + std::to_string(Port()) + ": block " + std::to_string(bytesSent / kBlockSize) + " of " +
                      std::to_string(blocksTotal) + ", " + std::to_string(percent) + " %, " +
                      Fixed(static_cast<double>(bytesSent) / 1024.0, 1) + " KB, " + MinutesSeconds(elapsed));
    }
  }

  // Changes the record under its mutex.
  void Edit(const std::function<void(InstrumentRecord&)>& change) {
    std::lock_guard lock(mutex_);
    change(record_);
  }
  InstrumentRecord Record() {
    std::lock_guard lock(mutex_);
    return record_;
  }
  // The record itself, once nothing else will look at it: the instrument is then let go.
  InstrumentRecord TakeRecord() {
    std::lock_guard lock(mutex_);
    return std::move(record_);
  }

  // "COM3 /dev/ttyUSB0 B de"
  std::string Label() {
    std::lock_guard lock(mutex_);
    return LabelLocked();
  }

  // The instrument's line on a terminal: port, model, stage (or outcome), percent, KB, elapsed.
  std::string StatusLine() {
    std::lock_guard lock(mutex_);
    std::string state;
    if (ended) {
      state = std::string(OutcomeText(record_.outcome)) + " (" + ReasonText(record_.reason) + ")";
    } else if (!begun) {
      state = "waiting";
    } else {
      state = StageText(update.Stage());
    }
    const double elapsed = ended ? record_.durationSeconds
                                 : std::chrono::duration<double>(Clock::now() - boundAt_).count();
    // The percentage of the bytes shown, as the stream's progress has it: a repeated "START OK"
    // starts both again.
    const std::int64_t sent = update.BytesSent();
    const std::int64_t size = static_cast<std::int64_t>(record_.blocksTotal) * kBlockSize;
    const std::int64_t percent = size > 0 ? std::min<std::int64_t>(100, sent * 100 / size) : 0;
    return LabelLocked() + "  " + state + "  " + std::to_string(percent) + " %  " + std::to_string(sent / 1024) +
           " KB  " + MinutesSeconds(elapsed);
  }

  // Records how it ended; the update's counters are final by now.
  void Finish(Outcome outcome, EndReason reason) {
    std::string line;
    {
      std::lock_guard lock(mutex_);
      record_.outcome = outcome;
      record_.reason = reason;
      record_.bytesSent = update.BytesSent();
      record_.end = std::chrono::system_clock::now();
      record_.durationSeconds = std::chrono::duration<double>(Clock::now() - boundAt_).count();
      line = LabelLocked() + ": " + OutcomeText(outcome) + " (" + ReasonText(reason) + "), " +
             std::to_string(record_.bytesSent / kBlockSize) + " of " + std::to_string(record_.blocksTotal) +
             " blocks, " + std::to_string(record_.bytesSent) + " bytes, " + Fixed(record_.durationSeconds, 1) + " s";
    }
    progress_.Event(line);
    events_.Outcome(Record());
  }

  Listener& listener;  // until the port's reader is gone: then the instrument goes too
  std::size_t order = 0;  // mutex_ of the station
  std::atomic<bool> interruptRequested{false};
  bool verbose = false;  // set before its update starts: --verbose
  std::atomic<bool> started{false};  // Begin is called (or about to be)
  std::atomic<bool> begun{false};    // "START" went out
  std::atomic<bool> ended{false};

 private:
  std::string LabelLocked() const {
    return "COM" + std::to_string(record_.port) + " " + record_.device + " " + ModelAndPack(record_);
  }

  ::Progress& progress_;
  EventStream& events_;
  const Clock::time_point boundAt_;
  std::mutex mutex_;
  InstrumentRecord record_;

 public:
  // Last, so that it goes first: its worker reports through the members above until it is joined.
  InstrumentUpdate update{*this};
};

Station::Station(const Options& options, Progress& progress, EventStream& events, const std::atomic<int>& interrupts,
                 bool canAsk)
    : options_(options), progress_(progress), events_(events), interrupts_(interrupts), canAsk_(canAsk) {
  firmwareDir_ = AbsoluteUtf8Path(options.firmwareDir);
  if (!options.noHistory) historyPath_ = options.historyPath.empty() ? DefaultHistoryPath() : options.historyPath;
  host_ = HostName();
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
  if (options_.portNumbers.empty() && options_.portDevices.empty()) return true;
  for (int number : options_.portNumbers) {
    if (number == port) return true;
  }
  for (const std::string& named : options_.portDevices) {
    if (SameDevice(named, device)) return true;
  }
  return false;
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
  std::lock_guard lock(mutex_);
  for (auto instrument = instruments_.begin(); instrument != instruments_.end(); ++instrument) {
    if (&(*instrument)->listener != &listener) continue;
    Finished finished;
    finished.order = (*instrument)->order;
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
    ReturnFreedMemory();
    return;
  }
}

void Station::Listen(Listener& listener) {
  // Closed, or the device went: the next look releases the port, and opens it again if the device
  // comes back.
  SerialLink link(listener.port);
  while (const auto banner = AwaitBanner(link, listener.tail, [&listener] { return listener.stop.load(); })) {
    if (Instrument* instrument = TryBind(listener)) {
      RunUpdate(*instrument, *banner);
      return;
    }
  }
}

Station::Instrument* Station::TryBind(Listener& listener) {
  std::lock_guard lock(mutex_);
  if (listener.stop.load() || !accepting_) return nullptr;
  instruments_.push_back(std::make_unique<Instrument>(progress_, events_, listener));
  instruments_.back()->verbose = options_.verbose;
  instruments_.back()->order = bindings_++;
  held_.insert(listener.port);
  listener.bound = true;
  if (options_.mode == RunMode::kFirst) accepting_ = false;
  return instruments_.back().get();
}

int Station::ChoosePack(Instrument& instrument) {
  if (options_.pack >= 0) return options_.pack;
  if (!canAsk_) return -1;
  std::lock_guard question(questionMutex_);
  const std::string label = instrument.Label();
  for (;;) {
    progress_.BeginQuestion(label + ": language pack for this B model (fr, de, it or es)? ");
    int ready = std::cin.rdbuf()->in_avail() > 0 ? 1 : 0;
    while (ready == 0 && !instrument.interruptRequested.load()) ready = WaitForStandardInput(kQuestionLookSeconds);
    std::string answer;
    const bool answered = ready == 1 && !instrument.interruptRequested.load() && std::getline(std::cin, answer);
    progress_.EndQuestion();
    if (!answered) return -1;
    const int pack = PackIndexOf(answer);
    if (pack >= 0) return pack;
  }
}

void Station::RunUpdate(Instrument& instrument, const ReceivedText& banner) {
  InstrumentUpdate& update = instrument.update;
  instrument.Log(Latin1ToUtf8(banner.text));
  const BootloaderVariant variant = VariantOfBanner(banner.recognised);
  events_.Bound(instrument.Port(), instrument.listener.device, banner.text, variant);
  instrument.Edit([variant, &banner](InstrumentRecord& record) {
    record.variant = variant;
    record.banner = banner.text;
  });
  update.Bind(SerialLinkTo(instrument.Port()));

  EndReason refusal = EndReason::kNone;
  int pack = -1;
  if (variant == kVariantB) {
    pack = ChoosePack(instrument);
    instrument.Edit([pack](InstrumentRecord& record) { record.pack = pack; });
    if (pack < 0 && !instrument.interruptRequested.load()) {
      refusal = EndReason::kNoPack;
      progress_.Message(instrument.Label() + ": no language pack: use --pack");
    }
  }
  if (refusal == EndReason::kNone && !instrument.interruptRequested.load()) {
    const std::string name = FirmwareFileFor(variant, pack);
    const std::string path = Utf8OfPath(PathFromUtf8(firmwareDir_) / name);
    const bool accepted = update.VerifierFichier(path, options_.sha256) == 0;
    instrument.Edit([&](InstrumentRecord& record) {
      record.firmwarePath = path;
      if (!accepted) return;
      record.firmwareSize = static_cast<std::int64_t>(update.Image().FileSize());
      record.blocksTotal = update.Image().BlockCount();
    });
    if (!accepted) {
      refusal = EndReason::kFileRefused;
      progress_.Message(instrument.Label() + ": " +
                        RefusalMessage(update.Image(), name, path, firmwareDir_));
    } else if (const std::string& list = update.Image().ChecksumFileNamingOthers(); !list.empty()) {
      progress_.Message(instrument.Label() + ": no checksum line names " + path + " in " + list +
                        (options_.sha256.empty() ? ": the file is sent unchecked" : ": only --sha256 checks it"));
    }
  }
  if (refusal == EndReason::kNone && instrument.interruptRequested.load()) refusal = EndReason::kInterrupted;
  if (refusal != EndReason::kNone) {
    EndUpdate(instrument, Outcome::kNotStarted, refusal);
    return;
  }

  instrument.started = true;
  // Interrupted in the pause before "START", or unable to send it: the instrument never got it.
  if (!update.Begin([&instrument] { return instrument.interruptRequested.load(); })) {
    EndUpdate(instrument, Outcome::kNotStarted, update.Decide().reason);
    return;
  }
  instrument.begun = true;
  progress_.Event(instrument.Label() + ": " + StageText(kStageNone));
  events_.Stage(instrument.Port(), kStageNone);
  const UpdateOutcome outcome =
      ReadUntilEnd(update, instrument.listener.tail, [&instrument] { return instrument.interruptRequested.load(); });
  // Only now: the worker may have reported the block it was writing after the bootloader's last
  // word, and the stream says "finished" after every block.
  events_.Stage(instrument.Port(), kStageFinished);
  // The digest of the bytes that the image was built from, read once for it: no other file's.
  const std::string sent = update.Image().Sha256();
  instrument.Edit([&sent](InstrumentRecord& record) { record.firmwareSha256 = sent; });
  EndUpdate(instrument, outcome.success ? Outcome::kSuccess : Outcome::kFailure, outcome.reason);
}

void Station::EndUpdate(Instrument& instrument, Outcome outcome, EndReason reason) {
  CloseCom(instrument.Port());
  instrument.Finish(outcome, reason);
  // Its worker has ended: the image (up to 16 MiB) is not needed for the records.
  instrument.update.ReleaseImage();
  // From this thread, as the update ends: a station's history is up to date while it runs on.
  std::string why;
  // A Ctrl+C leaves a stuck lock half a second more at most: the program ends within a second.
  std::optional<Clock::time_point> interruptSeen;
  auto giveUp = [this, &interruptSeen] {
    if (interrupts_.load() == 0) return false;
    if (!interruptSeen) interruptSeen = Clock::now();
    return Clock::now() - *interruptSeen >= kHistoryWaitAfterInterrupt;
  };
  if (!historyPath_.empty() &&
      AppendHistory(historyPath_, HistoryEntryOf(instrument.Record(), host_), why, kHistoryLockWaitSeconds, giveUp) != 0 &&
      !historyWarned_.exchange(true)) {
    progress_.Warning("cannot write the history " + historyPath_ + ": " + why);
  }
  std::lock_guard lock(mutex_);
  held_.erase(instrument.Port());
  finished_.insert(instrument.Port());
  instrument.listener.done = true;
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
  for (Instrument* instrument : running) {
    instrument->interruptRequested = true;
    // An update that has just ended by itself keeps its own outcome: the update decides.
    if (instrument->started.load()) instrument->update.Interrupt();
    // Cuts a write in progress at once; the update thread then ends the worker.
    CloseCom(instrument->Port());
  }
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
  for (const auto& instrument : instruments_) ordered.emplace_back(instrument->order, instrument->StatusLine());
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
    const int interrupts = interrupts_.load();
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

// One bound instrument of qelt5-update: its session, its lines on the terminal and the stream, its
// record and its history line.
#include "cli/instrument.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>

#include "core/firmware_image.h"
#include "core/history.h"
#include "core/port_reading.h"
#include "platform/file.h"
#include "platform/serial.h"
#include "platform/terminal.h"
#include "text/numbers.h"
#include "text/utf8.h"

namespace {

using Clock = std::chrono::steady_clock;

// The question of a pack looks at the interruption this often (real seconds).
constexpr double kQuestionLookSeconds = 0.2;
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

Instrument::Instrument(RunContext& run, int port, std::string device, const ReceivedText& banner, std::size_t order)
    : run_(run), port_(port), device_(std::move(device)), order_(order) {
  session_.Bind(port_, device_, banner);
}

void Instrument::Log(const std::string& text) {
  std::string shown;
  {
    std::lock_guard lock(mutex_);
    log_.push_back(text);
    if (!run_.options.verbose) return;
    // Received text: a terminal must never get its controls. The line's own end is not shown.
    std::string_view line = text;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    shown = "COM" + std::to_string(port_) + ": ";
    AppendPrintable(shown, line);
  }
  run_.progress.Verbose(shown);
}

void Instrument::Ended(EndReason reason) {
  switch (reason) {
    case EndReason::kFileRefused:
      run_.progress.Message(Label() + ": the firmware file could not be read whole, or changed after its check: " +
                            "leave it in place while instruments are updated");
      break;
    case EndReason::kSilence:
      run_.progress.Message(Label() + ": the bootloader fell silent: restart the instrument in boot mode");
      break;
    case EndReason::kLinkLost:
      run_.progress.Message(Label() + ": the port went away: check the cable, then restart the instrument in boot mode");
      break;
    default:
      break;
  }
}

void Instrument::StageChanged(DeviceStage stage) {
  // The outcome line says that it finished, and how; the event comes once the worker is gone.
  if (stage == kStageFinished) return;
  run_.progress.Event(Label() + ": " + StageText(stage));
  run_.events.Stage(port_, stage);
}

// Every block, whether the percentage grew or, after a repeated "START OK", went back.
void Instrument::BlockSent(std::int64_t bytesSent, unsigned percent) {
  const int blocksTotal = session_.Entry().blocksTotal;
  run_.events.Progress(port_, bytesSent, percent, blocksTotal);
  // A log or a plain terminal gets a line per block where a terminal has its redrawn line.
  if (!run_.progress.Terminal()) {
    run_.progress.Event("COM" + std::to_string(port_) + ": block " + std::to_string(bytesSent / kBlockSize) + " of " +
                        std::to_string(blocksTotal) + ", " + std::to_string(percent) + " %, " +
                        Fixed(static_cast<double>(bytesSent) / 1024.0, 1) + " KB, " +
                        MinutesSeconds(session_.SecondsBound()));
  }
}

std::string Instrument::Label() const {
  return "COM" + std::to_string(port_) + " " + device_ + " " + ModelAndPack(session_.Entry());
}

std::string Instrument::StatusLine() const {
  const HistoryEntry entry = session_.Entry();
  std::string shown;
  if (ended.load()) {
    shown = std::string(OutcomeText(entry.outcome)) + " (" + ReasonText(entry.reason) + ")";
  } else if (!session_.Begun()) {
    shown = "waiting";
  } else {
    shown = StageText(update_.Stage());
  }
  const double elapsed = ended.load() ? entry.durationSeconds : session_.SecondsBound();
  // The percentage of the bytes shown, as the stream's progress has it: a repeated "START OK"
  // starts both again.
  const std::int64_t sent = update_.BytesSent();
  const std::int64_t size = static_cast<std::int64_t>(entry.blocksTotal) * kBlockSize;
  const std::int64_t percent = size > 0 ? std::min<std::int64_t>(100, sent * 100 / size) : 0;
  return "COM" + std::to_string(port_) + " " + device_ + " " + ModelAndPack(entry) + "  " + shown + "  " +
         std::to_string(percent) + " %  " + std::to_string(sent / 1024) + " KB  " + MinutesSeconds(elapsed);
}

InstrumentRecord Instrument::RecordLocked() const {
  InstrumentRecord record;
  static_cast<HistoryEntry&>(record) = session_.Entry();
  record.bytesSent = bytesSent_;
  return record;
}

InstrumentRecord Instrument::TakeRecord() {
  std::lock_guard lock(mutex_);
  InstrumentRecord record = RecordLocked();
  record.log = std::move(log_);
  return record;
}

std::string Instrument::Locate(const std::string& name) {
  return Utf8OfPath(PathFromUtf8(run_.firmwareDir) / name);
}

void Instrument::Refused(const std::string& name, const std::string& path, const FirmwareImage& check) {
  run_.progress.Message(Label() + ": " + RefusalMessage(check, name, path, run_.firmwareDir));
}

void Instrument::Unchecked(const std::string& path, const std::string& list) {
  run_.progress.Message(Label() + ": no checksum line names " + path + " in " + list +
                        (run_.options.sha256.empty() ? ": the file is sent unchecked" : ": only --sha256 checks it"));
}

int Instrument::ChoosePack() {
  if (run_.options.pack >= 0) return run_.options.pack;
  if (!run_.canAsk) return -1;
  std::lock_guard question(run_.questionMutex);
  const std::string label = Label();
  for (;;) {
    run_.progress.BeginQuestion(label + ": language pack for this B model (fr, de, it or es)? ");
    int ready = std::cin.rdbuf()->in_avail() > 0 ? 1 : 0;
    while (ready == 0 && !session_.InterruptRequested()) ready = WaitForStandardInput(kQuestionLookSeconds);
    std::string answer;
    const bool answered = ready == 1 && !session_.InterruptRequested() && std::getline(std::cin, answer);
    run_.progress.EndQuestion();
    if (!answered) return -1;
    const int pack = PackIndexOf(answer);
    if (pack >= 0) return pack;
  }
}

void Instrument::Run(std::string& tail) {
  const HistoryEntry bound = session_.Entry();
  Log(Latin1ToUtf8(bound.banner));
  run_.events.Bound(port_, device_, bound.banner, bound.variant);

  const int pack = session_.NeedsPack() ? ChoosePack() : -1;
  const EndReason notBegun = session_.Start(pack, *this, run_.options.sha256);
  if (notBegun == EndReason::kNoPack) run_.progress.Message(Label() + ": no language pack: use --pack");
  if (notBegun != EndReason::kNone) {
    End(Outcome::kNotStarted, notBegun);
    return;
  }
  run_.progress.Event(Label() + ": " + StageText(kStageNone));
  run_.events.Stage(port_, kStageNone);
  const UpdateOutcome outcome = ReadUntilEnd(update_, tail, [this] { return session_.InterruptRequested(); });
  // Only now: the worker may have reported the block it was writing after the bootloader's last
  // word, and the stream says "finished" after every block.
  run_.events.Stage(port_, kStageFinished);
  End(outcome.success ? Outcome::kSuccess : Outcome::kFailure, outcome.reason);
}

void Instrument::Interrupt() {
  session_.Interrupt();
  // Cuts a write in progress at once; the update thread then ends the worker.
  CloseCom(port_);
}

void Instrument::End(Outcome outcome, EndReason reason) {
  CloseCom(port_);
  // The update's counters are final by now.
  const std::optional<HistoryEntry> line = session_.Finish(outcome, reason);
  InstrumentRecord record;  // without its log, which none of what follows reads
  {
    std::lock_guard lock(mutex_);
    bytesSent_ = update_.BytesSent();
    record = RecordLocked();
  }
  run_.progress.Event(Label() + ": " + OutcomeText(outcome) + " (" + ReasonText(reason) + "), " +
                      std::to_string(record.bytesSent / kBlockSize) + " of " + std::to_string(record.blocksTotal) +
                      " blocks, " + std::to_string(record.bytesSent) + " bytes, " +
                      Fixed(record.durationSeconds, 1) + " s");
  run_.events.Outcome(record);
  // Its worker has ended: the image (up to 16 MiB) is not needed for the records.
  update_.ReleaseImage();
  // From this thread, as the update ends: a station's history is up to date while it runs on.
  std::string why;
  // A Ctrl+C leaves a stuck lock half a second more at most: the program ends within a second.
  std::optional<Clock::time_point> interruptSeen;
  auto giveUp = [this, &interruptSeen] {
    if (run_.interrupts.load() == 0) return false;
    if (!interruptSeen) interruptSeen = Clock::now();
    return Clock::now() - *interruptSeen >= kHistoryWaitAfterInterrupt;
  };
  if (line && !run_.historyPath.empty() &&
      AppendHistory(run_.historyPath, *line, why, kHistoryLockWaitSeconds, giveUp) != 0 &&
      !run_.historyWarned.exchange(true)) {
    run_.progress.Warning("cannot write the history " + run_.historyPath + ": " + why);
  }
}

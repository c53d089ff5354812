// qelt5-bench: complete updates of the real loader, in this process, against qelt5-bootsim, and one
// table of what they cost (update time against the floor of the protocol's waits, CPU, memory,
// scan start, CPU of a waiting scan, Stop latency, panel responsiveness) beside the targets.
#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/checksum_file.h"
#include "core/firmware_image.h"
#include "core/protocol.h"
#include "core/sha256.h"
#include "gui/firmware_choice.h"
#include "gui/loaderQelt5.h"
#include "gui/loader_main.h"
#include "gui/loader_state.h"
#include "gui/update_session.h"
#include "gui_support.h"
#include "loader_harness.h"
#include "platform/panels.h"
#include "platform/program_dir.h"
#include "platform/sleep.h"
#include "pty_pair.h"
#include "text/numbers.h"
#include "windows_window.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The loader's prescribed waits in one block, in seconds at time scale 1: the reception wait
// before "LOAD CRC" is read, the pause before its checksum, the reception wait before "LOAD DATA"
// is read, the pause before the block, then the 127 periods between the starts of its 128 chunks;
// the one after its last chunk runs while the instrument answers, so it is not part of the floor.
constexpr double kPerBlockFloor = kRestOfLineSeconds + kBeforeNumberSeconds + kRestOfLineSeconds + kBeforeBlockSeconds +
                                  (kChunksPerBlock - 1) * kChunkPeriodSeconds;
// Waits outside the loader's own list that every update still contains: the instrument listens
// 0.05 s for stray bytes after each checksum before it asks for data, and the loader reads each
// received byte with a 1 ms pause ("LOAD CRC" and "LOAD DATA" with their CRs: 19 bytes a block;
// "SUCCESSFUL UPDATE" and its CR: 18 bytes at the end).
constexpr double kInstrumentListen = 0.05;
constexpr double kPerBlockOther = kInstrumentListen + 19 * kPerByteReadSeconds;
constexpr double kFinalOther = 18 * kPerByteReadSeconds;
// A block's bytes at the link's rate, 10 bits a byte.
constexpr double kLinkLimitPerBlock = kBlockSize / (kBaudRate / 10.0);

// A firmware of `blocks` blocks, the last one partly padding.
std::size_t FirmwareSize(int blocks) { return static_cast<std::size_t>(blocks - 1) * kBlockSize + 20000; }

struct Options {
  bool quick = false;
  bool scanCpuOnly = false;
  bool parallelOnly = false;
  double scanSeconds = 10;  // each scan whose CPU time is measured
  double timeScale = 1.0;
  double eraseTime = 2.0;
  std::vector<int> blocks{1, 4, 16};
  int stopRepeats = 5;
  // qelt5-update with several instruments at once: how many, and each one's image in blocks.
  std::vector<int> instruments{1, 4, 8};
  int parallelBlocks = 4;
  // A bench line's run: this many instruments at once with the records it keeps (RecordArguments).
  int recordedInstruments = 96;
  // A station's updates one after another with a 16 MiB firmware: how many, at what time scale.
  int stationUpdates = 20;
  double stationTimeScale = 0.002;
  std::size_t stationFirmwareSize = kMaxFirmwareSize;
  bool stationOnly = false;
  // qelt5-update.exe to time under Wine beside the Linux qelt5-update ("" : no such row).
  std::string windowsExe;
  bool windowsOnly = false;
  // loaderQelt5.exe to time under Wine beside the Linux window ("" : no such rows).
  std::string windowsWindow;
  bool windowsWindowOnly = false;
  bool checksumOnly = false;
};

struct UpdateResult {
  int blocks = 0;
  bool ok = false;
  std::string problem;
  double seconds = 0;     // banner shown -> "SUCCESSFUL UPDATE" shown, loader's clock
  double floor = 0;       // the loader's prescribed waits in that interval
  double fullFloor = 0;   // the same with the instrument's listen and the per-byte pauses
  double cpuSeconds = 0;  // this process, same interval
  double longestStall = -1;  // longest gap between 10 ms ticks while blocks were sent; -1 not probed
};

// One run of qelt5-update --all with several simulated instruments.
struct ParallelResult {
  int instruments = 0;
  bool recorded = false;  // with RecordArguments
  bool ok = false;
  std::string problem;
  double slowest = 0;     // the longest update of the run (its report's duration)
  double cpuSeconds = 0;  // the qelt5-update process, whole run
  long peakKb = 0;        // the qelt5-update process
  int peakDescriptors = 0;  // the qelt5-update process, sampled every 50 ms
  int peakThreads = 0;
  int ptysInUse = 0;  // the machine's, at the run's busiest sample
};

// qelt5-update --station updating one instrument after another on the same cable, a 16 MiB
// firmware each time: its resident memory after the first and after the last update.
struct StationMemory {
  bool ok = false;
  std::string problem;
  int updates = 0;
  long firstKb = 0, lastKb = 0;  // VmRSS once the 1st and the last outcome are in the stream
  double seconds = 0;            // the whole run
};

// The same one-instrument update (parallelBlocks blocks) by qelt5-update.exe under Wine and by
// the Linux qelt5-update, one after the other.
struct WineComparison {
  bool ok = false;
  std::string problem;
  double linuxUpdate = 0, wineUpdate = 0;    // the reports' durations: banner to the outcome
  double linuxProcess = 0, wineProcess = 0;  // the whole process, its start-up included
};

double CpuSeconds(const rusage& usage) {
  auto tv = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return tv(usage.ru_utime) + tv(usage.ru_stime);
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return CpuSeconds(usage);
}

long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Runs the event loop, as the loader's own main loop does, for `seconds`, with nothing of the
// bench's own ticking in it.
void RunFor(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop, as the loader's own main loop does, until `done` holds or `seconds` pass.
// The condition is looked at every 50 ms, so the waiting itself costs next to nothing.
bool RunUntil(const std::function<bool()>& done, double seconds) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  poll.start();
  loop.exec();
  return done();
}

// Answers a failure popup, should one come, so that a failed update cannot hang the run. Looks
// twice a second: cheap enough not to show in the CPU figure.
class PopupGuard {
 public:
  PopupGuard() {
    timer_.setInterval(500);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr || !box->isVisible()) continue;
        ++answered_;
        box->accept();
      }
    });
    timer_.start();
  }
  int answered() const { return answered_; }

 private:
  QTimer timer_;
  int answered_ = 0;
};

// CPU time of the process per second of wall time while a scan waits with its popup up.
struct ScanCpu {
  bool ok = false;
  double cpuSeconds = 0;
  double seconds = 0;
  int open = 0;  // ports the scan had open
};

// Ports 1..99 for QELT5_PORTS: three pseudo-terminals (kept in `ptys`) and 96 absent devices.
std::optional<std::map<int, std::string>> NinetyNinePorts(std::vector<std::unique_ptr<PtyPair>>& ptys) {
  std::map<int, std::string> ports;
  for (int port = 1; port <= 99; ++port) {
    if (port == 20 || port == 50 || port == 80) {
      ptys.push_back(std::make_unique<PtyPair>());
      if (!ptys.back()->ok()) return std::nullopt;
      ports[port] = ptys.back()->slavePath();
    } else {
      ports[port] = "/nonexistent/qelt5-bench/tty" + std::to_string(port);
    }
  }
  return ports;
}

// The scan opens its ports on threads of their own: true once those of its first look have
// returned and listen.
bool ScanOpensReturned() {
  return RunUntil([] { return !state.ports.Opening(); }, 10);
}

int OpenPorts() {
  ScanOpensReturned();
  int open = 0;
  for (int port = 1; port <= 99; ++port) open += state.ports.Result(port) == 0;
  return open;
}

// The firmware check before "START" of the largest file accepted, once with a SHA256SUMS beside
// it that names it (the file is read and hashed) and once without; seconds, worst of kRepeats
// with, best of kRepeats without, the file in the page cache as it is just after its download.
struct ChecksumCheck {
  bool ok = false;
  std::string problem;
  double with = 0, without = 0;
};

ChecksumCheck MeasureChecksumCheck(const std::string& folder) {
  constexpr int kRepeats = 5;
  ChecksumCheck result;
  const std::string firmware = folder + "/" + kBaseFirmwareFile;
  WriteFirmware(firmware, kMaxFirmwareSize);
  const std::string list = folder + "/" + kChecksumListName;
  std::remove(list.c_str());
  auto time = [&](bool worst) {
    double chosen = worst ? 0 : 1e9;
    for (int i = 0; i < kRepeats; ++i) {
      FirmwareImage image;
      const Clock::time_point start = Clock::now();
      const int checked = image.VerifierFichier(firmware);
      const double seconds = Seconds(Clock::now() - start);
      if (checked != 0) result.problem = "the check refused the file";
      chosen = worst ? std::max(chosen, seconds) : std::min(chosen, seconds);
    }
    return chosen;
  };
  result.without = time(false);
  const std::string digest = Sha256Hex(ReadFile(firmware));
  std::ofstream(list) << digest << "  " << kBaseFirmwareFile << "\n";
  result.with = time(true);
  FirmwareImage image;
  if (image.VerifierFichier(firmware) != 0 || image.CheckedSha256() != digest) result.problem = "not held to SHA256SUMS";
  std::remove(list.c_str());
  std::remove(firmware.c_str());
  result.ok = result.problem.empty();
  return result;
}

void PrintChecksumCheck(const ChecksumCheck& c) {
  const char* measure = "firmware check before \"START\", 16 MiB file named by a SHA256SUMS: time added to the check "
                        "without one";
  if (!c.ok) {
    std::printf("| %s | ≤ 0.1 s | FAILED: %s |\n", measure, c.problem.c_str());
  } else {
    std::printf("| %s | ≤ 0.1 s | %.3f s (%.3f s with, worst of 5; %.4f s without, best of 5) |\n", measure,
                c.with - c.without, c.with, c.without);
  }
  std::fflush(stdout);
}

constexpr char kTableHeader[] = "\n| measure | target | measured |\n|---|---|---|\n";

class Bench {
 public:
  explicit Bench(const Options& options) : o_(options) {}

  int Run();

 private:
  enum class StopPoint { kWaitingForData, kSending, kStalledWrite };
  struct EndLatencies {
    std::optional<double> waiting, sending, stalled, secondStartOk;
  };

  std::optional<double> ScanStart();
  ScanCpu WaitingScan();
  void PrintScanStart(const std::optional<double>& scan);
  void PrintScanCpu(const ScanCpu& listed);
  bool BringToFirstBlock(PtyPair& pty, bool data);
  std::optional<double> StopLatency(StopPoint point);
  std::optional<double> SecondStartOkLatency();
  UpdateResult Update(int blocks, bool probeStalls);
  std::vector<std::string> RecordArguments() const;
  ParallelResult Parallel(int instruments, const std::vector<std::string>& records);
  std::vector<ParallelResult> ParallelRuns();
  void PrintParallel(const std::vector<ParallelResult>& runs);
  StationMemory Station();
  void PrintStation(const StationMemory& station);
  bool TimedUpdate(const std::vector<std::string>& command, const std::string& link, double& update,
                   double& process, std::string& problem);
  WineComparison CompareWithWine();
  void PrintWineComparison(const WineComparison& comparison);
  WindowsWindowFigures MeasureWindowsWindowNow();
  void PrintTable(const std::vector<UpdateResult>& updates, std::optional<double> scan, const EndLatencies& ends,
                  long peakKb, const ScanCpu& listed);

  Options o_;
  QTemporaryDir work_;
};

// Start with 3 pseudo-terminals and 96 absent devices among ports 1..99; the clock runs from the
// commit of Start to the first paint of the instructions popup.
std::optional<double> Bench::ScanStart() {
  std::vector<std::unique_ptr<PtyPair>> ptys;
  const auto ports = NinetyNinePorts(ptys);
  if (!ports) return std::nullopt;
  UsePorts(*ports);

  // The popup is "shown" when its window first paints.
  struct PaintWatch : QObject {
    QWidget* main = nullptr;
    std::optional<Clock::time_point> painted;
    bool eventFilter(QObject* object, QEvent* event) override {
      if (event->type() == QEvent::Paint && !painted) {
        auto* widget = qobject_cast<QWidget*>(object);
        if (widget != nullptr && widget->window() != main && widget->window()->isVisible()) painted = Clock::now();
      }
      return false;
    }
  } watch;
  watch.main = static_cast<QWidget*>(PanelWidget(state.mainPanel));
  RunUntil([] { return false; }, 0.2);  // let the main panel settle and paint first
  qApp->installEventFilter(&watch);
  const auto begun = Clock::now();
  ClickControl(state.mainPanel, MAIN_SEARCH);
  const bool shown = RunUntil([&] { return watch.painted.has_value(); }, 10);
  qApp->removeEventFilter(&watch);
  const int open = OpenPorts();
  if (state.helpPanel > 0) Sortir(state.helpPanel, EVENT_CLOSE, nullptr, 0, 0);
  FlushDeletedPanels();
  if (!shown || open != 3) {
    std::fprintf(stderr, "scan start: popup %s, %d ports open (3 expected)\n", shown ? "shown" : "not shown", open);
    return std::nullopt;
  }
  return Seconds(*watch.painted - begun);
}

// Start, then the popup stays up with no instrument: the scan looks for devices that come and go
// twice a second, over the 99 ports of NinetyNinePorts (never the machine's own devices: they are
// its owner's, and a look at them could disturb what is plugged in there). The clock starts once the first look's opens have returned and the popup has painted: those are the
// scan start's cost, not this one's.
ScanCpu Bench::WaitingScan() {
  ScanCpu result;
  std::vector<std::unique_ptr<PtyPair>> ptys;
  const auto ports = NinetyNinePorts(ptys);
  if (!ports) return result;
  UsePorts(*ports);
  ClickControl(state.mainPanel, MAIN_SEARCH);
  result.open = OpenPorts();
  const bool up = state.helpPanel > 0;
  RunFor(0.5);  // the popup's first paint is not the scan's cost
  const auto begun = Clock::now();
  const double cpuBefore = CpuSeconds();
  RunFor(o_.scanSeconds);
  result.cpuSeconds = CpuSeconds() - cpuBefore;
  result.seconds = Seconds(Clock::now() - begun);
  if (state.helpPanel > 0) Sortir(state.helpPanel, EVENT_CLOSE, nullptr, 0, 0);
  FlushDeletedPanels();
  UsePorts({});
  result.ok = up && result.open == 3;
  if (!result.ok)
    std::fprintf(stderr, "waiting scan: popup %s, %d ports open\n", up ? "shown" : "not shown", result.open);
  return result;
}

void Bench::PrintScanCpu(const ScanCpu& listed) {
  auto row = [](const char* what, const ScanCpu& scan) {
    std::printf("| loader CPU time ÷ wall time, scan waiting with the popup up, %s | ≤ 1 %% of one core | ", what);
    if (!scan.ok) std::printf("FAILED |\n");
    else
      std::printf("%.3f %% (%.4f s of %.1f s) |\n", 100.0 * scan.cpuSeconds / scan.seconds, scan.cpuSeconds,
                  scan.seconds);
  };
  row("QELT5_PORTS with 99 ports (3 open, 96 absent)", listed);
  std::fflush(stdout);
}

// Plays the instrument on `pty` (port 7) from the banner to "LOAD CRC" of the first block, and
// "LOAD DATA" too when `data` is set. The loader answers from its event loop, so the loop runs
// while an answer is awaited.
bool Bench::BringToFirstBlock(PtyPair& pty, bool data) {
  UsePorts({{7, pty.slavePath()}});
  ClickControl(state.mainPanel, MAIN_SEARCH);
  ScanOpensReturned();
  auto answer = [&pty](std::size_t count) {
    std::string got;
    RunUntil([&] { return (got += pty.DrainMaster()).size() >= count; }, 10);
    return got;
  };
  bool ok = pty.WriteMaster("Qelt5 Bootloader v1.07\r") && answer(5) == "START" && pty.WriteMaster("START OK\r") &&
            answer(8).size() == 8 && pty.WriteMaster("LOAD CRC\r") && answer(8).size() == 8 &&
            RunUntil([] { return state.update.BlockCounter() == 1 && state.update.WorkerRunning(); }, 10);
  // The log shows "LOAD DATA" once the loader has acted on it and the worker is sending.
  if (ok && data)
    ok = pty.WriteMaster("LOAD DATA\r") &&
         RunUntil([] { return CtrlText(state.mainPanel, MAIN_LOG).find("LOAD DATA") != std::string::npos; }, 10);
  if (!ok) StopUpdate();
  return ok;
}

// The clock runs from Stop to the idle panel, repainted. Where the worker is when Stop comes:
// waiting for "LOAD DATA"; sending, at points spread over the block (the instrument reads what
// comes); or in a write that waits because the instrument has stopped reading.
std::optional<double> Bench::StopLatency(StopPoint point) {
  double worst = -1;
  WriteFirmware(kBaseFirmwareFile, 1000);
  const int rounds = point == StopPoint::kStalledWrite ? 1 : o_.stopRepeats;
  for (int round = 0; round < rounds; ++round) {
    PtyPair pty;
    if (!pty.ok() || !BringToFirstBlock(pty, point != StopPoint::kWaitingForData)) {
      std::fprintf(stderr, "stop latency: the update did not reach the first block\n");
      return std::nullopt;
    }
    if (point == StopPoint::kSending) {
      // A block takes 15 s at time scale 1: stop somewhere between 0.3 s and 14.5 s into it.
      const double into = (0.3 + 14.2 * (round + 0.5) / rounds) * o_.timeScale;
      RunUntil([&] { return pty.DrainMaster(), false; }, into);
    } else if (point == StopPoint::kStalledWrite) {
      // Nothing is read: the pty takes about 12 KB, then the worker's write waits.
      RunUntil([] { return false; }, 0.3 + 3.5 * o_.timeScale);
    }
    const auto begun = Clock::now();
    Transfert(state.mainPanel, MAIN_STOP, EVENT_COMMIT, nullptr, 0, 0);
    if (!Idle() || state.update.HasWorker()) {
      std::fprintf(stderr, "stop latency: not idle after Stop\n");
      return std::nullopt;
    }
    static_cast<QWidget*>(PanelWidget(state.mainPanel))->repaint();
    worst = std::max(worst, Seconds(Clock::now() - begun));
  }
  return worst;
}

// A second "START OK" while a block is being sent: the worker must be ended before the image is
// rebuilt and the block count answered again. The clock runs from the moment the instrument says
// it to the moment the loader logs the new block count; the prescribed waits in that interval
// (the reception wait, 1 ms per received byte, the pause before the number) are taken off.
std::optional<double> Bench::SecondStartOkLatency() {
  double worst = -1;
  WriteFirmware(kBaseFirmwareFile, 1000);
  auto* log = qobject_cast<QPlainTextEdit*>(static_cast<QWidget*>(CtrlWidget(state.mainPanel, MAIN_LOG)));
  for (int round = 0; round < o_.stopRepeats; ++round) {
    PtyPair pty;
    if (!pty.ok() || !BringToFirstBlock(pty, true)) {
      std::fprintf(stderr, "second START OK: the update did not reach the first block\n");
      return std::nullopt;
    }
    const double into = (0.3 + 14.2 * (round + 0.5) / o_.stopRepeats) * o_.timeScale;
    RunUntil([&] { return pty.DrainMaster(), false; }, into);
    std::optional<Clock::time_point> answered;
    auto connection = QObject::connect(log, &QPlainTextEdit::textChanged, [&] {
      if (!answered && log->toPlainText().count("Number of blocks to transfer") == 2) answered = Clock::now();
    });
    const auto begun = Clock::now();
    pty.WriteMaster("START OK\r");
    const bool ok = RunUntil([&] { return pty.DrainMaster(), answered.has_value(); }, 10);
    QObject::disconnect(connection);
    StopUpdate();
    if (!ok) {
      std::fprintf(stderr, "second START OK: no new block count\n");
      return std::nullopt;
    }
    const double prescribed = (kRestOfLineSeconds + 9 * kPerByteReadSeconds + kBeforeNumberSeconds) * o_.timeScale;
    worst = std::max(worst, Seconds(*answered - begun) - prescribed);
  }
  return worst;
}

UpdateResult Bench::Update(int blocks, bool probeStalls) {
  UpdateResult result;
  result.blocks = blocks;
  const std::size_t size = FirmwareSize(blocks);
  const std::string firmware = WriteFirmware(kBaseFirmwareFile, size);

  SimulatedInstrument sim({"--variant", "base", "--firmware", QString::fromStdString(firmware),
                           "--erase-time", QString::number(o_.eraseTime), "--time-scale",
                           QString::number(o_.timeScale)});
  if (sim.Port().empty()) {
    result.problem = "qelt5-bootsim did not start";
    return result;
  }
  UsePorts({{1, sim.Port()}});

  // The loader's own log marks the moments: the banner line, the first "1 - " of block 1, and the
  // "SUCCESSFUL UPDATE" line, each appended as the loader acts on them.
  auto* log = qobject_cast<QPlainTextEdit*>(static_cast<QWidget*>(CtrlWidget(state.mainPanel, MAIN_LOG)));
  std::optional<Clock::time_point> banner, blocksBegun, success;
  double cpuAtBanner = 0, cpuAtSuccess = 0;
  // The state still holds the last update's stage and final word until "START" resets them, so
  // the moments are taken in their order only, and "START OK" comes between banner and blocks.
  bool started = false;
  auto connection = QObject::connect(log, &QPlainTextEdit::textChanged, [&] {
    if (!banner) {
      if (state.session.Bound()) {
        banner = Clock::now();
        cpuAtBanner = CpuSeconds();
      }
    } else if (!started) {
      started = state.update.Stage() == kStageErasing;  // "START OK"
    } else if (!blocksBegun) {
      if (state.update.Stage() == kStageProgramming) blocksBegun = Clock::now();
    } else if (!success && state.update.LastWord() == FinalWord::kSuccess) {
      success = Clock::now();
      cpuAtSuccess = CpuSeconds();
    }
  });
  QTimer probe;
  Clock::time_point lastTick = Clock::now();
  double longest = 0;
  if (probeStalls) {
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const auto now = Clock::now();
      if (blocksBegun && !success) longest = std::max(longest, Seconds(now - lastTick));
      lastTick = now;
    });
    probe.start();
  }

  PopupGuard guard;
  ClickControl(state.mainPanel, MAIN_SEARCH);
  const double limit = 60 + (o_.eraseTime + blocks * 20.0) * o_.timeScale;
  const bool ended = RunUntil([&] { return banner.has_value() && Idle(); }, limit);
  probe.stop();
  QObject::disconnect(connection);
  if (!ended) StopUpdate();
  if (state.helpPanel > 0) Sortir(state.helpPanel, EVENT_CLOSE, nullptr, 0, 0);

  const int exitCode = sim.WaitForExit(10);
  const QJsonObject report = sim.Report();

  std::string log_text;
  GetCtrlVal(state.mainPanel, MAIN_LOG, &log_text);
  if (!ended) result.problem = "the update did not end";
  else if (!success || !banner) result.problem = "no SUCCESSFUL UPDATE";
  else if (log_text.find("Operation successful ...") == std::string::npos) result.problem = "not shown as a success";
  else if (exitCode != 0 || !report["image_matched"].toBool()) result.problem = "qelt5-bootsim judged it wrong";
  else if (guard.answered() != 0) result.problem = "a message popup came up";
  result.ok = result.problem.empty();
  if (banner && success) {
    result.seconds = Seconds(*success - *banner);
    result.cpuSeconds = cpuAtSuccess - cpuAtBanner;
  }
  // From the banner: the pause before "START", the erase (the block count is answered inside it),
  // each block's waits, and the wait before reading the final message.
  result.floor = (kBeforeStartSeconds + o_.eraseTime + blocks * kPerBlockFloor + kRestOfLineSeconds) * o_.timeScale;
  result.fullFloor = result.floor + (blocks * kPerBlockOther + kFinalOther) * o_.timeScale;
  result.longestStall = probeStalls ? longest : -1;
  if (!result.ok) std::fprintf(stderr, "update of %d blocks: %s\n%s\n", blocks, result.problem.c_str(), log_text.c_str());
  return result;
}

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void Bench::PrintScanStart(const std::optional<double>& scan) {
  std::printf("| scan start, 99 ports (3 open, 96 absent): Start to instructions popup | ≤ %.2f s | %s |\n",
              (3 * kSettleSeconds + 0.2) * o_.timeScale, scan ? Format("%.3f s", *scan).c_str() : "FAILED");
}

// Starts `words` (the program first) with its standard output thrown away and `environment`
// added to its own; its pid, or -1.
pid_t StartProgram(std::vector<std::string> words, const std::map<std::string, std::string>& environment = {}) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (const int quiet = open("/dev/null", O_WRONLY); quiet >= 0) dup2(quiet, STDOUT_FILENO);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Runs `words` (the program first) with its standard output thrown away, and waits for it: its
// exit status as waitpid gives it, or -1 if it did not run.
int RunProgram(std::vector<std::string> words, rusage& usage) {
  const pid_t pid = StartProgram(std::move(words));
  int status = 0;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
  return status;
}


// What a running process holds, from /proc: its descriptors, threads and resident memory.
struct ProcessFigures {
  int descriptors = 0;
  int threads = 0;
  long residentKb = 0;
};

ProcessFigures Sample(pid_t pid) {
  ProcessFigures figures;
  const std::string folder = "/proc/" + std::to_string(pid);
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder + "/fd", error), end; !error && entry != end;
       entry.increment(error)) {
    ++figures.descriptors;
  }
  std::ifstream status(folder + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) figures.threads = std::atoi(line.c_str() + 8);
    if (line.rfind("VmRSS:", 0) == 0) figures.residentKb = std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return figures;
}

// A number from a file of /proc (a kernel limit), or -1.
long ProcNumber(const char* path) {
  std::ifstream file(path);
  long value = -1;
  file >> value;
  return file ? value : -1;
}

// The soft limit of `resource` for this process (and its children), or -1 if there is none.
long SoftLimit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(limit.rlim_cur);
}

std::string LimitText(long limit) { return limit < 0 ? "none" : std::to_string(limit); }

// Every banner comes within about a second of the port's opening, and qelt5-update opens the
// ports one after another: an --all run listens 5 s, and a quarter of a second more per port.
std::string ParallelWait(int instruments) { return std::to_string(5 + instruments / 4); }

// What a bench line keeps of every update besides the report, as options of qelt5-update: the
// event stream and the update history. Its run checks that both hold every update's success.
std::string EventsPath(const QTemporaryDir& work) { return work.filePath("parallel-events.jsonl").toStdString(); }
std::string HistoryPath(const QTemporaryDir& work) { return work.filePath("parallel-history.jsonl").toStdString(); }

std::vector<std::string> Bench::RecordArguments() const {
  return {"--events", EventsPath(work_), "--history", HistoryPath(work_)};
}

// The successes in a file of JSON lines, the event stream's or the history's (only an outcome
// event, and every history line, has an "outcome"); -1 if a line is not a JSON object.
int SuccessfulOutcomes(const std::string& path) {
  std::ifstream stream(path);
  int successes = 0;
  for (std::string line; std::getline(stream, line);) {
    QJsonParseError error{};
    const QJsonObject record = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
    if (error.error != QJsonParseError::NoError) return -1;
    successes += record["outcome"].toString() == "success";
  }
  return successes;
}

// qelt5-update --all against `instruments` simulators at once, each on its own port with the same
// image, with `records` among its options; the process's CPU time and peak memory come from the
// kernel's account of the child.
ParallelResult Bench::Parallel(int instruments, const std::vector<std::string>& records) {
  ParallelResult result;
  result.instruments = instruments;
  result.recorded = !records.empty();
  const std::size_t size = FirmwareSize(o_.parallelBlocks);
  const std::string firmware = WriteFirmware(work_.filePath(kBaseFirmwareFile).toStdString(), size);
  std::vector<std::unique_ptr<SimulatedInstrument>> sims;
  std::map<int, std::string> ports;
  for (int i = 1; i <= instruments; ++i) {
    // Each port is reached through a link that its simulator removes at its end: qelt5-update
    // listens until the end of its wait, and a pseudo-terminal's number, free again, may by then
    // belong to another program.
    ports[i] = work_.filePath("instrument" + QString::number(i)).toStdString();
    sims.push_back(std::make_unique<SimulatedInstrument>(QStringList{
        "--variant", "base", "--firmware", QString::fromStdString(firmware), "--erase-time",
        QString::number(o_.eraseTime), "--time-scale", QString::number(o_.timeScale), "--link",
        QString::fromStdString(ports[i])}));
    if (sims.back()->Port().empty()) {
      result.problem = "qelt5-bootsim did not start";
      return result;
    }
  }
  UsePorts(ports);

  const std::string report = work_.filePath("parallel.json").toStdString();
  std::vector<std::string> command = {GetExecutableDir() + "/qelt5-update", "--all", "--wait", ParallelWait(instruments), "--quiet",
                                      "--firmware-dir", work_.path().toStdString(), "--json", report};
  command.insert(command.end(), records.begin(), records.end());
  rusage usage{};
  const pid_t pid = StartProgram(command);
  int status = -1;
  // What it holds, looked at while it runs: the limits such a run meets.
  while (pid > 0) {
    const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
    if (ended == pid) break;
    if (ended < 0) {
      status = -1;
      break;
    }
    const ProcessFigures figures = Sample(pid);
    result.peakDescriptors = std::max(result.peakDescriptors, figures.descriptors);
    if (figures.threads > result.peakThreads) {
      result.peakThreads = figures.threads;
      result.ptysInUse = static_cast<int>(ProcNumber("/proc/sys/kernel/pty/nr"));
    }
    usleep(50000);
  }
  if (pid < 0 || status < 0) {
    result.problem = "qelt5-update did not run";
    return result;
  }
  result.cpuSeconds = CpuSeconds(usage);
  result.peakKb = usage.ru_maxrss;

  QFile file(QString::fromStdString(report));
  const QJsonArray updates =
      file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll())["instruments"].toArray() : QJsonArray();
  int succeeded = 0;
  for (const QJsonValue& update : updates) {
    succeeded += update["outcome"].toString() == "success";
    result.slowest = std::max(result.slowest, update["duration_s"].toDouble());
  }
  int judgedRight = 0;
  for (auto& sim : sims) judgedRight += sim->WaitForExit(10) == 0 && sim->Report()["image_matched"].toBool();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result.problem = "qelt5-update did not exit with 0";
  else if (succeeded != instruments)
    result.problem = "the report has " + std::to_string(succeeded) + " of " + std::to_string(instruments) +
                     " updates as a success (" + std::to_string(updates.size()) + " bound)";
  else if (judgedRight != instruments) result.problem = "qelt5-bootsim judged an update wrong";
  else if (result.recorded && SuccessfulOutcomes(EventsPath(work_)) != instruments)
    result.problem = "the event stream has not every update's outcome, or a line that is not JSON";
  else if (result.recorded && SuccessfulOutcomes(HistoryPath(work_)) != instruments)
    result.problem = "the history has not every update's line, or a line that is not JSON";
  result.ok = result.problem.empty();
  return result;
}

std::vector<ParallelResult> Bench::ParallelRuns() {
  std::vector<ParallelResult> runs;
  for (int count : o_.instruments) {
    std::fprintf(stderr, "qelt5-update with %d instrument%s ...\n", count, count == 1 ? "" : "s");
    runs.push_back(Parallel(count, {}));
  }
  const int count = o_.recordedInstruments;
  std::fprintf(stderr, "qelt5-update with %d instruments, the event stream and the history ...\n", count);
  // Many pseudo-terminals and simulators at once: a machine that cannot give them says so here.
  runs.push_back(Parallel(count, RecordArguments()));
  return runs;
}

void Bench::PrintParallel(const std::vector<ParallelResult>& runs) {
  const ParallelResult* alone = nullptr;
  for (const ParallelResult& run : runs) {
    if (run.instruments == 1 && run.ok) alone = &run;
  }
  for (const ParallelResult& run : runs) {
    const char* target = run.recorded ? "≤ 1.02 × one alone, ≤ 0.5 MB per instrument"
                         : run.instruments == 8 ? "≤ 1.03 × one alone"
                                                : "—";
    const std::string what = std::to_string(run.instruments) + (run.instruments == 1 ? " instrument" : " instruments") +
                             " at once" + (run.recorded ? " with the event stream and the history" : "") + " (" +
                             std::to_string(o_.parallelBlocks) + " blocks each)";
    if (!run.ok) {
      std::printf("| qelt5-update, %s: slowest update | %s | FAILED: %s |\n", what.c_str(), target,
                  run.problem.c_str());
      continue;
    }
    const std::string ratio = alone != nullptr ? Format(" = %.4f × one alone", run.slowest / alone->slowest) : "";
    std::string share =
        run.recorded ? Format(" in all, %.2f MB per instrument", run.peakKb / 1024.0 / run.instruments) : "";
    if (run.recorded) {
      share += "; at most " + std::to_string(run.peakDescriptors) + " descriptors (ulimit -n " +
               LimitText(SoftLimit(RLIMIT_NOFILE)) + ") and " + std::to_string(run.peakThreads) +
               " threads (ulimit -u " + LimitText(SoftLimit(RLIMIT_NPROC)) + ", kernel.threads-max " +
               LimitText(ProcNumber("/proc/sys/kernel/threads-max")) + "); " + std::to_string(run.ptysInUse) +
               " pseudo-terminals in use on the machine (kernel.pty.max " +
               LimitText(ProcNumber("/proc/sys/kernel/pty/max")) + ")";
    }
    std::printf("| qelt5-update, %s: slowest update | %s | %.2f s%s; CPU %.3f s per instrument; peak resident "
                "%.1f MB%s |\n",
                what.c_str(), target, run.slowest, ratio.c_str(), run.cpuSeconds / run.instruments,
                run.peakKb / 1024.0, share.c_str());
  }
  std::fflush(stdout);
}

// qelt5-update --station on one cable (a link that each simulator makes, and removes at its end),
// o_.stationUpdates instruments one after another, each sent a 16 MiB firmware (the largest
// accepted, 513 blocks) at the station's own time scale; VmRSS of the process once each outcome
// is in its event stream.
StationMemory Bench::Station() {
  StationMemory result;
  const std::string firmware =
      WriteFirmware(work_.filePath(kBaseFirmwareFile).toStdString(), o_.stationFirmwareSize);
  const std::string cable = work_.filePath("station-cable").toStdString();
  const std::string events = work_.filePath("station-events.jsonl").toStdString();
  const std::string scale = QByteArray::number(o_.stationTimeScale).toStdString();
  UsePorts({{1, cable}});
  const auto began = Clock::now();
  const pid_t pid = StartProgram({GetExecutableDir() + "/qelt5-update", "--station", "--quiet", "--firmware-dir",
                                  work_.path().toStdString(), "--events", events, "--no-history"},
                                 {{"QELT5_TIME_SCALE", scale}});
  if (pid < 0) {
    result.problem = "qelt5-update did not run";
    return result;
  }
  auto outcomes = [&events] {
    std::ifstream stream(events);
    int count = 0;
    for (std::string line; std::getline(stream, line);) count += line.find("\"event\": \"outcome\"") != std::string::npos;
    return count;
  };
  for (int i = 1; i <= o_.stationUpdates && result.problem.empty(); ++i) {
    SimulatedInstrument sim({"--variant", "base", "--firmware", QString::fromStdString(firmware), "--erase-time", "0.2",
                             "--time-scale", QString::fromStdString(scale), "--link", QString::fromStdString(cable)});
    if (sim.Port().empty()) {
      result.problem = "qelt5-bootsim did not start";
      break;
    }
    const bool ended = RunUntil([&] { return outcomes() >= i; }, 600);
    const int exit = sim.WaitForExit(30);
    if (!ended) {
      result.problem = "update " + std::to_string(i) + " did not end";
    } else if (exit != 0 || !sim.Report()["image_matched"].toBool()) {
      result.problem = "qelt5-bootsim judged update " + std::to_string(i) + " wrong";
    } else {
      result.updates = i;
      const long resident = Sample(pid).residentKb;
      if (i == 1) result.firstKb = resident;
      result.lastKb = resident;
      std::fprintf(stderr, "  update %d: %.1f MB resident\n", i, resident / 1024.0);
    }
  }
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  result.seconds = Seconds(Clock::now() - began);
  if (result.problem.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    result.problem = "qelt5-update did not exit with 0 after Ctrl+C";
  }
  result.ok = result.problem.empty();
  QFile::remove(QString::fromStdString(firmware));
  return result;
}

void Bench::PrintStation(const StationMemory& station) {
  const std::string size = o_.stationFirmwareSize == kMaxFirmwareSize
                               ? std::string("a 16 MiB firmware")
                               : "a firmware of " + std::to_string(o_.stationFirmwareSize) + " bytes";
  const std::string what = "qelt5-update --station, " + std::to_string(o_.stationUpdates) + " updates of " + size +
                           " one after another (time scale " +
                           Format("%g", o_.stationTimeScale) + "): resident memory after the 1st and the last";
  if (!station.ok) {
    std::printf("| %s | growth ≤ 1 MB | FAILED: %s |\n", what.c_str(), station.problem.c_str());
  } else {
    std::printf("| %s | growth ≤ 1 MB | %.2f MB, then %.2f MB: %+.2f MB (%.0f s in all) |\n", what.c_str(),
                station.firstKb / 1024.0, station.lastKb / 1024.0, (station.lastKb - station.firstKb) / 1024.0,
                station.seconds);
  }
  std::fflush(stdout);
}

// One update by `command` (a program and its words before the common options) against a fresh
// simulator at time scale and erase time of the run, reached through `link`: the report's
// duration and the process's wall time. False, with the reason, if it was not a correct update.
bool Bench::TimedUpdate(const std::vector<std::string>& command, const std::string& link, double& update,
                        double& process, std::string& problem) {
  const std::size_t size = FirmwareSize(o_.parallelBlocks);
  const std::string firmware = WriteFirmware(work_.filePath(kBaseFirmwareFile).toStdString(), size);
  SimulatedInstrument sim({"--variant", "base", "--firmware", QString::fromStdString(firmware), "--erase-time",
                           QString::number(o_.eraseTime), "--time-scale", QString::number(o_.timeScale), "--link",
                           QString::fromStdString(link)});
  if (sim.Port().empty()) {
    problem = "qelt5-bootsim did not start";
    return false;
  }
  const std::string report = work_.filePath("single.json").toStdString();
  QFile::remove(QString::fromStdString(report));
  std::vector<std::string> words = command;
  for (const std::string& word : {std::string("--wait"), std::string("60"), std::string("--quiet"),
                                  std::string("--firmware-dir"), work_.path().toStdString(), std::string("--json"),
                                  report})
    words.push_back(word);
  rusage usage{};
  const auto begun = Clock::now();
  const int status = RunProgram(words, usage);
  process = Seconds(Clock::now() - begun);
  QFile file(QString::fromStdString(report));
  const QJsonArray updates =
      file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll())["instruments"].toArray() : QJsonArray();
  update = updates.size() == 1 ? updates[0]["duration_s"].toDouble() : 0;
  const bool judgedRight = sim.WaitForExit(10) == 0 && sim.Report()["image_matched"].toBool();
  if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) problem = command[0] + " did not exit with 0";
  else if (updates.size() != 1 || updates[0]["outcome"].toString() != "success") problem = "its report has no success";
  else if (!judgedRight) problem = "qelt5-bootsim judged the update wrong";
  return problem.empty();
}

// COM port 40 of the build tree's Wine prefix (the tests' own, made by tests/wine/wine_env.sh)
// stands for the simulator's link; the Linux program reaches the same kind of link as port 1.
WineComparison Bench::CompareWithWine() {
  WineComparison result;
  const std::string link = work_.filePath("instrument").toStdString();
  if (getenv("QELT5_WINEPREFIX") == nullptr) setenv("QELT5_WINEPREFIX", QELT5_DEFAULT_WINEPREFIX, 1);
  // The prefix is made, and the Wine server started with nothing to print to, before any clock
  // runs: only the program's own start-up counts.
  rusage usage{};
  if (RunProgram({"/bin/bash", "-c", ". \"$0\"", QELT5_WINE_ENV}, usage) != 0) {
    result.problem = "the Wine prefix could not be made";
    return result;
  }
  const std::string wineRun =
      ". \"$0\" && map_com 40 \"$1\" && trap 'unmap_com 40' EXIT && QELT5_PORTS=40=COM40 wine \"$2\" --port 40 \"${@:3}\"";
  if (!TimedUpdate({"/bin/bash", "-c", wineRun, QELT5_WINE_ENV, link, o_.windowsExe}, link, result.wineUpdate,
                   result.wineProcess, result.problem))
    return result;
  UsePorts({{1, link}});
  result.ok = TimedUpdate({GetExecutableDir() + "/qelt5-update", "--port", "1"}, link, result.linuxUpdate,
                          result.linuxProcess, result.problem);
  return result;
}

void Bench::PrintWineComparison(const WineComparison& c) {
  const std::string measure = "qelt5-update.exe under Wine against the Linux qelt5-update, one instrument (" +
                              std::to_string(o_.parallelBlocks) + " blocks): update time (process time)";
  if (!c.ok) {
    std::printf("| %s | — | FAILED: %s |\n", measure.c_str(), c.problem.c_str());
  } else {
    std::printf("| %s | — | Wine %.2f s (%.2f s), Linux %.2f s (%.2f s): %.4f × (%.4f ×); Wine is not Windows |\n",
                measure.c_str(), c.wineUpdate, c.wineProcess, c.linuxUpdate, c.linuxProcess,
                c.wineUpdate / c.linuxUpdate, c.wineProcess / c.linuxProcess);
  }
  std::fflush(stdout);
}

// The same update as CompareWithWine's, by the two windows; each keeps its settings in a folder of
// its own below the bench's.
WindowsWindowFigures Bench::MeasureWindowsWindowNow() {
  std::fprintf(stderr, "loaderQelt5.exe under Wine, then the Linux window, on a display of their own ...\n");
  return MeasureWindowsWindow(o_.windowsWindow, work_.path().toStdString(), o_.parallelBlocks, o_.eraseTime,
                              o_.timeScale);
}

void Bench::PrintTable(const std::vector<UpdateResult>& updates, std::optional<double> scan, const EndLatencies& ends,
                       long peakKb, const ScanCpu& listed) {
  const double s = o_.timeScale;
  std::printf("%s", kTableHeader);
  const UpdateResult* largest = nullptr;
  double worstStall = -1;
  for (const UpdateResult& u : updates) {
    if (largest == nullptr || u.blocks > largest->blocks) largest = &u;
    worstStall = std::max(worstStall, u.longestStall);
    std::string target = u.blocks == 16 ? "≤ 1.02 × floor" : "(floor only)";
    if (!u.ok) {
      std::printf("| update time, %d block%s | %s | FAILED: %s |\n", u.blocks, u.blocks == 1 ? "" : "s",
                  target.c_str(), u.problem.c_str());
      continue;
    }
    std::printf("| update time, %d block%s (floor %.2f s) | %s | %.2f s = %.4f × floor (%.4f × %.2f s, the floor "
                "with the instrument's listen and the per-byte pauses) |\n",
                u.blocks, u.blocks == 1 ? "" : "s", u.floor, target.c_str(), u.seconds, u.seconds / u.floor,
                u.seconds / u.fullFloor, u.fullFloor);
  }
  if (largest != nullptr && largest->ok) {
    // Each chunk's time on the line lies inside its gap, which is counted from the start of its
    // write: on a real line the update takes what it takes here.
    const int n = largest->blocks;
    const double perBlock = (largest->seconds - (kBeforeStartSeconds + o_.eraseTime + kRestOfLineSeconds) * s) / n;
    std::printf("| %d block%s, per block (the erase and the start and end waits left out), against the "
                "38400-baud link | — | %.2f s per block = %.2f × the link's limit (8.53 s per block) |\n",
                n, n == 1 ? "" : "s", perBlock, perBlock / (kLinkLimitPerBlock * s));
    std::printf("| loader CPU time ÷ wall time, %d-block update | ≤ 2 %% of one core | %.2f %% (%.2f s of %.1f s) |\n",
                n, 100.0 * largest->cpuSeconds / largest->seconds, largest->cpuSeconds, largest->seconds);
  }
  std::printf("| peak resident memory of the loader process, %d-block image | ≤ 80 MB | %.1f MB |\n",
              largest != nullptr ? largest->blocks : 0, peakKb / 1024.0);
  PrintScanStart(scan);
  PrintScanCpu(listed);
  auto figure = [](const std::optional<double>& value) { return value ? Format("%.4f s", *value) : "FAILED"; };
  std::printf("| Stop latency, worker waiting for LOAD DATA: Stop to idle panel (worst of %d) | ≤ 0.2 s | %s |\n",
              o_.stopRepeats, figure(ends.waiting).c_str());
  std::printf("| Stop latency, mid-block (points spread over the block): Stop to idle panel (worst of %d) | ≤ 0.2 s "
              "| %s |\n",
              o_.stopRepeats, figure(ends.sending).c_str());
  std::printf("| Stop latency, a write waiting on a stalled line: Stop to idle panel | ≤ 0.2 s | %s |\n",
              figure(ends.stalled).c_str());
  std::printf("| second START OK mid-block: to the new block count, beyond the prescribed waits (worst of %d) | "
              "≤ 0.2 s | %s |\n",
              o_.stopRepeats, figure(ends.secondStartOk).c_str());
  std::printf("| longest stall of the panel event loop while blocks are sent (10 ms timer) | ≤ %.2f s | %s |\n",
              0.6 * s, worstStall >= 0 ? Format("%.3f s", worstStall).c_str() : "not probed");
  std::fflush(stdout);
}

int Bench::Run() {
  if (!work_.isValid()) return 2;
  if (chdir(work_.path().toLocal8Bit().constData()) != 0) return 2;
  SetProjectDirOverride(work_.path().toStdString());
  SetTimeScale(o_.timeScale);
  UsePorts({});
  RegisterLoaderCallbacks();
  if (StartUp() != 0) {
    std::fprintf(stderr, "qelt5-bench: the main panel did not load (loaderQelt5.uir beside the program?)\n");
    return 2;
  }
  DisplayPanel(state.mainPanel);
  state.languageIndex = 1;
  if (o_.parallelOnly) {
    const std::vector<ParallelResult> runs = ParallelRuns();
    std::printf("%s", kTableHeader);
    PrintParallel(runs);
    ShutDown();
    FlushDeletedPanels();
    return std::all_of(runs.begin(), runs.end(), [](const ParallelResult& run) { return run.ok; }) ? 0 : 1;
  }
  if (o_.stationOnly) {
    std::fprintf(stderr, "qelt5-update --station, %d updates of a 16 MiB firmware ...\n", o_.stationUpdates);
    const StationMemory station = Station();
    std::printf("%s", kTableHeader);
    PrintStation(station);
    ShutDown();
    FlushDeletedPanels();
    return station.ok ? 0 : 1;
  }
  if (o_.windowsWindowOnly) {
    if (o_.windowsWindow.empty()) {
      std::fprintf(stderr, "qelt5-bench: --only windows-window needs --windows-window PATH\n");
      return 2;
    }
    const WindowsWindowFigures figures = MeasureWindowsWindowNow();
    std::printf("%s", kTableHeader);
    PrintWindowsWindow(figures, o_.parallelBlocks, o_.timeScale);
    ShutDown();
    FlushDeletedPanels();
    return figures.ok ? 0 : 1;
  }
  if (o_.checksumOnly) {
    const ChecksumCheck check = MeasureChecksumCheck(work_.path().toStdString());
    std::printf("%s", kTableHeader);
    PrintChecksumCheck(check);
    ShutDown();
    FlushDeletedPanels();
    return check.ok ? 0 : 1;
  }
  if (o_.windowsOnly) {
    std::fprintf(stderr, "qelt5-update.exe under Wine, then qelt5-update ...\n");
    const WineComparison comparison = CompareWithWine();
    std::printf("%s", kTableHeader);
    PrintWineComparison(comparison);
    ShutDown();
    FlushDeletedPanels();
    return comparison.ok ? 0 : 1;
  }

  // The scan start first, as before: its popup is the first one this process paints.
  std::fprintf(stderr, "scan start ...\n");
  const std::optional<double> scan = ScanStart();
  std::fprintf(stderr, "waiting scans, %g s each ...\n", o_.scanSeconds);
  const ScanCpu listed = WaitingScan();
  if (o_.scanCpuOnly) {
    std::printf("%s", kTableHeader);
    PrintScanStart(scan);
    PrintScanCpu(listed);
    ShutDown();
    FlushDeletedPanels();
    return listed.ok ? 0 : 1;
  }
  std::fprintf(stderr, "stop latency and second START OK ...\n");
  EndLatencies ends;
  ends.waiting = StopLatency(StopPoint::kWaitingForData);
  ends.sending = StopLatency(StopPoint::kSending);
  ends.stalled = StopLatency(StopPoint::kStalledWrite);
  ends.secondStartOk = SecondStartOkLatency();
  std::vector<UpdateResult> updates;
  for (int blocks : o_.blocks) {
    // The largest update is the one that is measured for CPU: nothing of the bench ticks in it.
    const bool probe = blocks != o_.blocks.back() || o_.blocks.size() == 1;
    std::fprintf(stderr, "update of %d block%s ...\n", blocks, blocks == 1 ? "" : "s");
    updates.push_back(Update(blocks, probe));
    if (updates.back().ok)
      std::fprintf(stderr, "  %.2f s (floor %.2f s), CPU %.2f s\n", updates.back().seconds, updates.back().floor,
                   updates.back().cpuSeconds);
  }
  const long peakKb = PeakResidentKb();
  std::fprintf(stderr, "firmware check with a checksum file ...\n");
  const ChecksumCheck checksum = MeasureChecksumCheck(work_.path().toStdString());
  const std::vector<ParallelResult> runs = ParallelRuns();
  std::fprintf(stderr, "qelt5-update --station, %d updates of a 16 MiB firmware ...\n", o_.stationUpdates);
  const StationMemory station = Station();
  std::optional<WineComparison> wine;
  if (!o_.windowsExe.empty()) {
    std::fprintf(stderr, "qelt5-update.exe under Wine, then qelt5-update ...\n");
    wine = CompareWithWine();
  }
  std::optional<WindowsWindowFigures> window;
  if (!o_.windowsWindow.empty()) window = MeasureWindowsWindowNow();
  PrintTable(updates, scan, ends, peakKb, listed);
  PrintChecksumCheck(checksum);
  PrintParallel(runs);
  PrintStation(station);
  if (wine) PrintWineComparison(*wine);
  if (window) PrintWindowsWindow(*window, o_.parallelBlocks, o_.timeScale);

  ShutDown();
  FlushDeletedPanels();
  bool allOk = scan && ends.waiting && ends.sending && ends.stalled && ends.secondStartOk && listed.ok &&
               checksum.ok;
  for (const UpdateResult& u : updates) allOk = allOk && u.ok;
  for (const ParallelResult& run : runs) allOk = allOk && run.ok;
  allOk = allOk && station.ok;
  if (wine) allOk = allOk && wine->ok;
  if (window) allOk = allOk && window->ok;
  return allOk ? 0 : 1;
}

void Usage() {
  std::fprintf(stderr,
               "usage: qelt5-bench [--quick] [--only scan-cpu|parallel|station|checksum|windows|windows-window]\n"
               "                   [--blocks N[,N...]] [--time-scale X] [--erase-time S]\n"
               "                   [--windows-exe PATH] [--windows-window PATH]\n"
               "  Runs complete updates of the loader against qelt5-bootsim and prints the table.\n"
               "  default: --blocks 1,4,16 --time-scale 1 --erase-time 2 (a few minutes)\n"
               "  --quick: 1 block at time scale 0.05 (a smoke test; the figures mean nothing)\n"
               "  --only scan-cpu: only the scan start and the CPU time of two scans waiting 10 s each\n"
               "  --only parallel: only qelt5-update with 1, 4 and 8 instruments at once, then 96 with the event\n"
               "    stream and the history on (4 blocks each), and the limits such a run meets\n"
               "  --only station: only qelt5-update --station with 20 updates of a 16 MiB firmware one after\n"
               "    another (time scale 0.002), its resident memory after the 1st and the 20th\n"
               "  --station-updates N: N updates in that run instead of 20\n"
               "  --only checksum: only the firmware check of a 16 MiB file with and without a SHA256SUMS\n"
               "  --windows-exe PATH: also time qelt5-update.exe (PATH) under Wine against qelt5-update, one\n"
               "    instrument, 4 blocks (needs wine; COM40 of the build's Wine prefix)\n"
               "  --only windows: only that comparison (with --windows-exe)\n"
               "  --windows-window PATH: also run loaderQelt5.exe (PATH, a Windows build's) under Wine and Xvfb:\n"
               "    one update of 4 blocks beside the Linux window's, its start-up, its panel thread's answers,\n"
               "    its size and the installer's; then both windows' scans waiting on 20 silent ports, and\n"
               "    Escape on the popup while a device floods NUL bytes (needs wine, Xvfb, xdotool; COM41 to\n"
               "    COM60 of the window's Wine prefix)\n"
               "  --only windows-window: only those (with --windows-window)\n");
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The simulated updates' history lines stay out of the user's history.
  const QTemporaryDir stateDir;
  setenv("XDG_STATE_HOME", stateDir.path().toLocal8Bit().constData(), 1);
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--quick") {
      options.quick = true;
      options.timeScale = 0.05;
      options.blocks = {1};
      options.stopRepeats = 1;
      options.scanSeconds = 1;
      options.instruments = {1, 2};
      options.recordedInstruments = 2;
      options.stationUpdates = 2;
      options.stationFirmwareSize = FirmwareSize(1);
      options.parallelBlocks = 1;
    } else if (arg == "--only" && hasValue && std::strcmp(argv[i + 1], "scan-cpu") == 0) {
      options.scanCpuOnly = true;
      ++i;
    } else if (arg == "--only" && hasValue && std::strcmp(argv[i + 1], "parallel") == 0) {
      options.parallelOnly = true;
      ++i;
    } else if (arg == "--station-updates" && hasValue) {
      options.stationUpdates = std::atoi(argv[++i]);
      if (options.stationUpdates < 1) {
        Usage();
        return 2;
      }
    } else if (arg == "--only" && hasValue && std::strcmp(argv[i + 1], "station") == 0) {
      options.stationOnly = true;
      ++i;
    } else if (arg == "--only" && hasValue && std::strcmp(argv[i + 1], "checksum") == 0) {
      options.checksumOnly = true;
      ++i;
    } else if (arg == "--only" && hasValue && std::strcmp(argv[i + 1], "windows-window") == 0) {
      options.windowsWindowOnly = true;
      ++i;
    } else if (arg == "--windows-window" && hasValue) {
      options.windowsWindow = argv[++i];
    } else if (arg == "--only" && hasValue && std::strcmp(argv[i + 1], "windows") == 0) {
      options.windowsOnly = true;
      ++i;
    } else if (arg == "--windows-exe" && hasValue) {
      options.windowsExe = argv[++i];
    } else if ((arg == "--time-scale" || arg == "--erase-time") && hasValue) {
      const std::optional<double> value = ParseDecimal(argv[++i]);
      if (!value) {
        std::fprintf(stderr, "qelt5-bench: %s '%s' is not a number\n", arg.c_str(), argv[i]);
        Usage();
        return 2;
      }
      (arg == "--time-scale" ? options.timeScale : options.eraseTime) = *value;
    } else if (arg == "--blocks" && hasValue) {
      options.blocks.clear();
      for (const QString& part : QString(argv[++i]).split(',')) options.blocks.push_back(part.toInt());
    } else {
      Usage();
      return arg == "--help" ? 0 : 2;
    }
  }
  if (!(options.timeScale > 0) || options.eraseTime < 0 || options.blocks.empty() ||
      (options.windowsOnly && options.windowsExe.empty()) ||
      std::any_of(options.blocks.begin(), options.blocks.end(), [](int b) { return b < 1 || b > 64; })) {
    Usage();
    return 2;
  }
  // The simulator reads the same scale; the loader is set directly.
  setenv("QELT5_TIME_SCALE", QByteArray::number(options.timeScale).constData(), 1);
  QApplication app(argc, argv);
  InitUserInterface(argc, argv);  // the runner of the window's serial callbacks
  // Qt has just set the desktop's locale for the whole process; the table's numbers keep their
  // point whatever it is (the loader's own numbers never depend on it).
  std::setlocale(LC_NUMERIC, "C");
  if (options.scanCpuOnly) {
    std::printf("qelt5-bench: only the CPU time of waiting scans, %g s each\n", options.scanSeconds);
  } else if (options.parallelOnly) {
    std::printf("qelt5-bench: only qelt5-update with several instruments, time scale %g, erase %g s\n",
                options.timeScale, options.eraseTime);
  } else if (options.checksumOnly) {
    std::printf("qelt5-bench: only the firmware check of a 16 MiB file with and without a checksum file\n");
  } else if (options.stationOnly) {
    std::printf("qelt5-bench: only qelt5-update --station with %d updates of a 16 MiB firmware\n",
                options.stationUpdates);
  } else if (options.windowsOnly) {
    std::printf("qelt5-bench: only qelt5-update.exe under Wine against qelt5-update, time scale %g, erase %g s\n",
                options.timeScale, options.eraseTime);
  } else if (options.windowsWindowOnly) {
    std::printf("qelt5-bench: only loaderQelt5.exe under Wine against the Linux window, time scale %g, erase %g s\n",
                options.timeScale, options.eraseTime);
  } else {
    std::printf("qelt5-bench: time scale %g, erase %g s, blocks", options.timeScale, options.eraseTime);
    for (int b : options.blocks) std::printf(" %d", b);
    std::printf("%s\n", options.quick ? " (quick mode: a smoke test, the figures mean nothing)" : "");
  }
  return Bench(options).Run();
}

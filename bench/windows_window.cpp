// The Windows window under Wine beside the Linux window, for qelt5-bench (see windows_window.h).
#include "windows_window.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bootsim_child.h"
#include "core/firmware_image.h"
#include "platform/program_dir.h"
#include "pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

const std::string kMainTitle = "Loader QELT5 for ZQT6610/ZQT6611 version 1.07";
// COM41 of the window's Wine prefix stands for the simulator's link.
const std::string kWineRun =
    ". \"$0\" && map_com 41 \"$1\" && trap 'unmap_com 41' EXIT && QELT5_LOG=1 QELT5_PORTS=41=COM41 "
    "wine \"$2\" \"$3\" \"$4\" 2>&1";

// A child's output line by line, each line with the moment its bytes arrived.
class Lines {
 public:
  explicit Lines(int fd) : fd_(fd) {}
  ~Lines() { close(fd_); }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  // The next whole line (without its CR), or nothing once the output has ended or `deadline` has
  // passed.
  std::optional<std::string> Next(Clock::time_point deadline, Clock::time_point& at) {
    while (true) {
      if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        at = arrived_;
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (ended_ || left <= 0) return std::nullopt;
      pollfd waiting{fd_, POLLIN, 0};
      if (poll(&waiting, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t got = read(fd_, chunk, sizeof chunk);
      arrived_ = Clock::now();
      if (got <= 0) ended_ = true;
      else buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_;
  std::string buffer_;
  Clock::time_point arrived_;
  bool ended_ = false;
};

// `words` started with its standard output (and whatever it sends there) read as lines.
struct Child {
  pid_t pid = -1;
  std::optional<Lines> output;
  Child(const std::vector<std::string>& words, const std::string& errorPath) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    output.emplace(fds[0]);
    pid = StartChild(words, fds[1], errorPath);
  }
  ~Child() { KillChild(pid); }
};

// The whole standard output of `words`, once it has ended (at most 10 s).
std::string Capture(const std::vector<std::string>& words) {
  Child child(words, "/dev/null");
  std::string text;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  Clock::time_point at;
  while (child.output) {
    const auto line = child.output->Next(deadline, at);
    if (!line) break;
    text += *line + "\n";
  }
  WaitForChild(child.pid, 10);
  return text;
}

// An X display of its own for the window programs, named in DISPLAY for every child from now on.
class VirtualDisplay {
 public:
  VirtualDisplay()
      : server_({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                "/dev/null") {
    Clock::time_point at;
    const auto number = server_.output ? server_.output->Next(Clock::now() + std::chrono::seconds(10), at) : std::nullopt;
    if (!number || number->empty()) return;
    setenv("DISPLAY", (":" + *number).c_str(), 1);
    // The window tests' Wine settings take this display rather than making one of their own.
    setenv("QELT5_ON_TEST_DISPLAY", "1", 1);
    ok_ = true;
  }
  bool ok() const { return ok_; }

 private:
  Child server_;
  bool ok_ = false;
};

// The id of the shown window titled exactly kMainTitle, once there is one (at most 30 s).
std::string MainWindow() {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    const std::string ids =
        Capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + kMainTitle + "$"});
    if (!ids.empty()) return ids.substr(0, ids.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

// Keys as typed into `window` (Wine takes keys only from the focused window).
void Press(const std::string& window, const std::string& keys) {
  Capture({"/usr/bin/timeout", "10", "/usr/bin/xdotool", "windowfocus", "--sync", window});
  Capture({"/usr/bin/xdotool", "key", keys});
}

bool StartsWith(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

struct Run {
  std::string problem;
  double shown = -1;   // seconds, from the probe
  double update = -1;  // banner line to "SUCCESSFUL UPDATE" line
  double longestAnswer = 0;
};

// One run of a window program (`command` sends its log mirror, and for Windows the probe's lines,
// to standard output): its main window found, then either the probe's word that it is shown or,
// with `update`, Start pressed and the update followed to its outcome; then Quit pressed and the
// program's end awaited.
Run RunWindow(const std::vector<std::string>& command, const std::string& errorPath, bool update, double seconds) {
  Run run;
  Child child(command, errorPath);
  if (!child.output || child.pid < 0) {
    run.problem = "the program did not start";
    return run;
  }
  Lines& lines = *child.output;
  const std::string window = MainWindow();
  if (window.empty()) {
    run.problem = "its main window did not come";
    return run;
  }
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  Clock::time_point at;
  std::optional<Clock::time_point> banner, blocks, success;
  bool outcome = false;
  if (update) Press(window, "alt+d");  // "__Démarrer"
  while (update ? !outcome : run.shown < 0) {
    const auto line = lines.Next(deadline, at);
    if (!line) {
      run.problem = update ? "the update did not end" : "the probe never saw the main panel";
      return run;
    }
    if (StartsWith(*line, "shown ")) run.shown = std::atof(line->c_str() + 6);
    if (StartsWith(*line, "log MAIN_LOG: Qelt5 Bootloader") && !banner) banner = at;
    if (StartsWith(*line, "log MAIN_LOG: 1 - ") && !blocks) blocks = at;
    if (*line == "log MAIN_LOG: SUCCESSFUL UPDATE" && !success) success = at;
    if (StartsWith(*line, "answer ") && blocks && !success)
      run.longestAnswer = std::max(run.longestAnswer, std::atof(line->c_str() + 7) / 1000);
    if (StartsWith(*line, "message ")) {
      run.problem = "a message popup came up: " + *line;
      return run;
    }
    if (*line == "log MAIN_LOG: Operation successful ...") outcome = true;
  }
  if (banner && success) run.update = Seconds(*success - *banner);
  Press(window, "alt+q");  // "__Quitter"
  const int status = WaitForChild(child.pid, 30);
  if (status != 0) run.problem = "it exited with " + std::to_string(status) + " after Quit";
  else if (update && run.update < 0) run.problem = "no banner or no SUCCESSFUL UPDATE in its log";
  return run;
}

std::string WindowsPath(const std::string& path) {
  std::string windows = "Z:" + path;
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return windows;
}

long long FileBytes(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? -1 : static_cast<long long>(size);
}

// A copy of the program and its panel resource file in a folder of its own, where it keeps its
// settings (French, as for a first start).
std::string CopyProgram(const fs::path& program, const fs::path& folder) {
  std::error_code error;
  fs::remove_all(folder, error);
  fs::create_directories(folder, error);
  fs::copy_file(program, folder / program.filename(), error);
  fs::copy_file(program.parent_path() / "loaderQelt5.uir", folder / "loaderQelt5.uir", error);
  return (folder / program.filename()).string();
}

void EndWine() {
  Capture({"/usr/bin/env", "QELT5_WINEPREFIX=" QELT5_WINDOW_WINEPREFIX, "/bin/bash", "-c", ". \"$0\" && end_wine",
           QELT5_WINDOW_ENV});
}

// ---- The scan waiting, and Escape during a flood ----------------------------------------------

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// CPU seconds (user and system) of process `pid`, or -1 if it is not there.
double ProcessCpuSeconds(pid_t pid) {
  const std::string stat = FileText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The process whose command line holds `name` and whose environment names the window tests' prefix
// (other programs of the same name may run beside the bench), or -1.
pid_t WineProcess(const std::string& name) {
  const std::string prefix = std::string("WINEPREFIX=") + QELT5_WINDOW_WINEPREFIX;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (FileText("/proc/" + pid + "/cmdline").find(name) == std::string::npos) continue;
    std::string environment = FileText("/proc/" + pid + "/environ");
    std::replace(environment.begin(), environment.end(), '\0', '\n');
    if ((environment + "\n").find(prefix + "\n") == std::string::npos) continue;
    return static_cast<pid_t>(std::stoi(pid));
  }
  return -1;
}

// A device that sends NUL bytes without end, 4 KB a second, from a thread of its own.
class NulFlood {
 public:
  explicit NulFlood(PtyPair& pty) : thread_([this, &pty] {
    const std::string nuls(40, '\0');
    while (!stop_.load()) {
      // The master is non-blocking: what a full line does not take is dropped, as a wire would.
      [[maybe_unused]] const ssize_t sent = write(pty.master(), nuls.data(), nuls.size());
      char drained[256];
      while (read(pty.master(), drained, sizeof drained) > 0) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }) {}
  ~NulFlood() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

const std::string kPopupSearch = "^Loader QELT5$";

bool PopupShown() {
  return !Capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", kPopupSearch}).empty();
}

// Reads the child's output while waiting, so that it never blocks on a full pipe.
void Pass(Child& child, double seconds) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  Clock::time_point at;
  while (Clock::now() < until && child.output->Next(until, at)) {
  }
}

bool AwaitPopup(Child& child, bool shown, double seconds) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (PopupShown() != shown) {
    if (Clock::now() >= until) return false;
    Pass(child, 0.01);
  }
  return true;
}

struct ScanRun {
  std::string problem;
  double cpuPercent = -1, serverPercent = -1;
  double worstEscape = -1;
};

// One window program listening on its ports: Start pressed, then either the CPU time of its waiting
// scan, or Escape on its popup pressed kEscapeRepeats times, each after a new Start; then Quit.
ScanRun RunScan(const std::vector<std::string>& command, const std::string& errorPath, bool onWine, bool flood) {
  ScanRun run;
  Child child(command, errorPath);
  if (!child.output || child.pid < 0) {
    run.problem = "the program did not start";
    return run;
  }
  const std::string window = MainWindow();
  if (window.empty()) {
    run.problem = "its main window did not come";
    return run;
  }
  for (int round = 0; round < (flood ? kEscapeRepeats : 1) && run.problem.empty(); ++round) {
    Press(window, "alt+d");  // "__Démarrer"
    if (!AwaitPopup(child, true, 20)) {
      run.problem = "no instructions popup after Start";
      break;
    }
    if (!flood) {
      Pass(child, 1.0);  // the popup's first paint and the first look are not the waiting's cost
      const pid_t program = onWine ? WineProcess("loaderQelt5.exe") : child.pid;
      const pid_t server = onWine ? WineProcess("wineserver") : -1;
      const double programBefore = ProcessCpuSeconds(program), serverBefore = ProcessCpuSeconds(server);
      const auto begun = Clock::now();
      Pass(child, 10.0);
      const double wall = Seconds(Clock::now() - begun);
      if (program < 0 || programBefore < 0) run.problem = "the program's process was not found";
      else run.cpuPercent = 100.0 * (ProcessCpuSeconds(program) - programBefore) / wall;
      if (server >= 0 && serverBefore >= 0) run.serverPercent = 100.0 * (ProcessCpuSeconds(server) - serverBefore) / wall;
    } else {
      Pass(child, 2.0);  // the flood is being read
    }
    const std::string popup = Capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", kPopupSearch});
    Capture({"/usr/bin/timeout", "10", "/usr/bin/xdotool", "windowfocus", "--sync", popup.substr(0, popup.find('\n'))});
    const auto pressed = Clock::now();
    Capture({"/usr/bin/xdotool", "key", "Escape"});
    if (!AwaitPopup(child, false, 20)) {
      run.problem = "Escape left the instructions popup up";
      break;
    }
    if (flood) run.worstEscape = std::max(run.worstEscape, Seconds(Clock::now() - pressed));
    Pass(child, 0.5);
  }
  Press(window, "alt+q");  // "__Quitter"
  const int status = WaitForChild(child.pid, 30);
  if (run.problem.empty() && status != 0) run.problem = "it exited with " + std::to_string(status) + " after Quit";
  return run;
}

// The scan waiting on kWaitingPorts silent ports, and Escape during a NUL flood on one, by both
// windows. The Windows window runs without the probe here: its WM_NULL every 10 ms would be the
// program's own cost.
void MeasureScans(WindowsWindowFigures& figures, const std::string& windowsCopy, const std::string& linuxCopy,
                  const std::string& errors) {
  const std::string prefix = QELT5_WINDOW_WINEPREFIX;
  std::vector<std::string> links;
  auto wineCommand = [&](const std::string& ports) {
    return std::vector<std::string>{"/usr/bin/env", "QELT5_WINEPREFIX=" QELT5_WINDOW_WINEPREFIX, "/bin/bash", "-c",
                                    ". \"$0\" && QELT5_LOG=1 QELT5_PORTS=\"$1\" exec wine \"$2\" 2>&1",
                                    QELT5_WINDOW_ENV, ports, windowsCopy};
  };
  auto linuxCommand = [&](const std::string& ports) {
    return std::vector<std::string>{"/bin/bash", "-c", "QT_QPA_PLATFORM=xcb QELT5_LOG=1 QELT5_PORTS=\"$1\" exec \"$0\" 2>&1",
                                    linuxCopy, ports};
  };
  auto mapped = [&](std::vector<std::unique_ptr<PtyPair>>& ptys, bool onWine) {
    std::string ports;
    for (std::size_t i = 0; i < ptys.size(); ++i) {
      // The bench lets go of the device end: the Linux window takes a device that another
      // process holds for busy, and would look for its holders at every look.
      const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (nothing >= 0) {
        dup2(nothing, ptys[i]->slave());
        close(nothing);
      }
      const int com = 41 + static_cast<int>(i);
      std::string device = ptys[i]->slavePath();
      if (onWine) {
        const std::string link = prefix + "/dosdevices/com" + std::to_string(com);
        std::error_code error;
        fs::remove(link, error);
        fs::create_symlink(device, link, error);
        links.push_back(link);
        device = "COM" + std::to_string(com);
      }
      ports += (ports.empty() ? "" : ",") + std::to_string(onWine ? com : static_cast<int>(i) + 1) + "=" + device;
    }
    return ports;
  };
  auto unmap = [&] {
    std::error_code error;
    for (const std::string& link : links) fs::remove(link, error);
    links.clear();
  };

  for (const bool onWine : {true, false}) {
    std::vector<std::unique_ptr<PtyPair>> ptys;
    for (int i = 0; i < kWaitingPorts; ++i) ptys.push_back(std::make_unique<PtyPair>());
    const std::string ports = mapped(ptys, onWine);
    const ScanRun waiting = RunScan(onWine ? wineCommand(ports) : linuxCommand(ports), errors, onWine, false);
    unmap();
    if (!waiting.problem.empty()) {
      figures.scanProblem = std::string(onWine ? "Wine" : "Linux") + ", waiting: " + waiting.problem;
      return;
    }
    (onWine ? figures.waitingWine : figures.waitingLinux) = waiting.cpuPercent;
    if (onWine) figures.waitingWineServer = waiting.serverPercent;

    std::vector<std::unique_ptr<PtyPair>> flooding;
    flooding.push_back(std::make_unique<PtyPair>());
    const std::string floodPort = mapped(flooding, onWine);
    ScanRun escape;
    {
      NulFlood flood(*flooding.front());
      escape = RunScan(onWine ? wineCommand(floodPort) : linuxCommand(floodPort), errors, onWine, true);
    }
    unmap();
    if (!escape.problem.empty()) {
      figures.scanProblem = std::string(onWine ? "Wine" : "Linux") + ", flood: " + escape.problem;
      return;
    }
    (onWine ? figures.floodEscapeWine : figures.floodEscapeLinux) = escape.worstEscape;
    if (onWine) EndWine();
  }
}

}  // namespace

WindowsWindowFigures MeasureWindowsWindow(const std::string& exe, const std::string& work, int blocks,
                                          double eraseTime, double timeScale) {
  WindowsWindowFigures figures;
  const fs::path windowsBin = fs::path(exe).parent_path();
  figures.exeBytes = FileBytes(exe);
  figures.installerBytes = FileBytes(windowsBin.parent_path() / QELT5_INSTALLER_NAME);
  VirtualDisplay display;
  if (!display.ok()) {
    figures.problem = "Xvfb did not start";
    return figures;
  }
  const std::string windowsCopy = WindowsPath(CopyProgram(exe, fs::path(work) / "windows-window"));
  const std::string linuxCopy = CopyProgram(fs::path(GetExecutableDir()) / "loaderQelt5", fs::path(work) / "linux-window");
  const std::string probe = (windowsBin / "qelt5-window-probe.exe").string();
  const std::string errors = work + "/window-errors.txt";
  auto wine = [&](const std::string& link) {
    return std::vector<std::string>{"/usr/bin/env", "QELT5_WINEPREFIX=" QELT5_WINDOW_WINEPREFIX, "/bin/bash", "-c",
                                    kWineRun, QELT5_WINDOW_ENV, link, probe, windowsCopy, kMainTitle};
  };

  // A desktop that Wine made for an earlier display would refuse every window.
  EndWine();
  // The first start also starts Wine's server; the three after it are the operator's case.
  for (int start = 0; start < 4 && figures.problem.empty(); ++start) {
    const Run run = RunWindow(wine(work + "/no-instrument"), errors, false, 60);
    figures.problem = run.problem;
    if (start == 0) figures.firstStart = run.shown;
    else figures.worstStart = std::max(figures.worstStart, run.shown);
  }

  const std::size_t size = static_cast<std::size_t>(blocks - 1) * 32768 + 20000;
  const std::string firmware = WriteFirmware(work + "/" + kBaseFirmwareFile, size);
  const double seconds = 60 + (eraseTime + blocks * 20.0) * timeScale;
  auto update = [&](bool onWine, double& result, double* longestAnswer) {
    if (!figures.problem.empty()) return;
    BootsimChild sim({"--variant", "base", "--firmware", firmware, "--erase-time", std::to_string(eraseTime)}, true);
    const std::vector<std::string> onLinux = {"/bin/bash", "-c",
                                            "QT_QPA_PLATFORM=xcb QELT5_LOG=1 QELT5_PORTS=1=\"$1\" exec \"$0\" 2>&1",
                                            linuxCopy, sim.Port()};
    const Run run = RunWindow(onWine ? wine(sim.Port()) : onLinux, errors, true, seconds);
    const bool judgedRight = sim.Wait(30) == 0 && sim.Report().find("\"image_matched\": true") != std::string::npos;
    figures.problem = !run.problem.empty() ? (onWine ? "Wine: " : "Linux: ") + run.problem
                      : judgedRight        ? ""
                                           : "qelt5-bootsim judged the update wrong";
    result = run.update;
    if (longestAnswer != nullptr) *longestAnswer = run.longestAnswer;
  };
  update(true, figures.wineUpdate, &figures.longestAnswer);
  update(false, figures.linuxUpdate, nullptr);
  EndWine();
  if (figures.problem.empty()) MeasureScans(figures, windowsCopy, linuxCopy, errors);
  EndWine();
  figures.ok = figures.problem.empty();
  return figures;
}

void PrintWindowsWindow(const WindowsWindowFigures& f, int blocks, double timeScale) {
  const std::string update = "loaderQelt5.exe under Wine ÷ the Linux window, one update of " + std::to_string(blocks) +
                             " blocks (banner to \"SUCCESSFUL UPDATE\", log mirror)";
  if (!f.ok) {
    std::printf("| %s | ≤ 1.03 | FAILED: %s |\n", update.c_str(), f.problem.c_str());
  } else {
    std::printf("| %s | ≤ 1.03 | Wine %.2f s, Linux %.2f s: %.4f × |\n", update.c_str(), f.wineUpdate, f.linuxUpdate,
                f.wineUpdate / f.linuxUpdate);
    char answer[64] = "every answer under 0.010 s";
    if (f.longestAnswer > 0) std::snprintf(answer, sizeof answer, "%.3f s", f.longestAnswer);
    std::printf("| longest answer of the window's panel thread under Wine while blocks are sent (WM_NULL every 10 ms, "
                "from outside) | ≤ %.2f s | %s |\n",
                0.6 * timeScale, answer);
    std::printf("| loaderQelt5.exe start to main panel shown, under Wine once Wine is up (worst of 3) | ≤ 2 s | %.3f s "
                "(%.3f s for the first start after the Wine server) |\n",
                f.worstStart, f.firstStart);
  }
  if (!f.scanProblem.empty()) {
    std::printf("| scan waiting with the popup up, %d silent COM ports, and Escape during a NUL flood | ≤ 0.5 %% of "
                "one core; ≤ 0.6 s | FAILED: %s |\n",
                kWaitingPorts, f.scanProblem.c_str());
  } else if (f.waitingWine >= 0) {
    std::printf("| CPU time ÷ wall time, scan waiting with the popup up, %d silent ports: loaderQelt5.exe under Wine "
                "(the Wine server beside it), the Linux window | ≤ 0.5 %% of one core | Wine %.3f %% (server %.3f %%), "
                "Linux %.3f %% |\n",
                kWaitingPorts, f.waitingWine, f.waitingWineServer, f.waitingLinux);
    std::printf("| Escape on the instructions popup to the popup gone, a device flooding NUL bytes at 4 KB/s (worst "
                "of %d): loaderQelt5.exe under Wine, the Linux window | ≤ 0.6 s | Wine %.3f s, Linux %.3f s |\n",
                kEscapeRepeats, f.floodEscapeWine, f.floodEscapeLinux);
  }
  auto size = [](const char* what, const char* target, long long bytes, const char* missing) {
    if (bytes < 0) std::printf("| size of %s | %s | %s |\n", what, target, missing);
    else std::printf("| size of %s | %s | %.2f MB (%lld bytes) |\n", what, target, bytes / 1048576.0, bytes);
  };
  size("loaderQelt5.exe", "≤ 4 MB", f.exeBytes, "no such file");
  size("the installer " QELT5_INSTALLER_NAME, "≤ 3 MB", f.installerBytes, "not made (scripts/package-windows)");
  std::fflush(stdout);
}

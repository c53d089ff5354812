// Child processes for test_cli: qelt5-bootsim on its pseudo-terminal, and qelt5-update with its
// output in files, each killed if a test leaves it running.
#pragma once

#include <sys/types.h>

#include <QJsonObject>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bootsim_child.h"

// The protocol's time scale of these runs: the silence watchdog (60 s scaled) fires after 1.2 s.
inline const std::string kScale = "0.02";
inline const std::string kBaseFile = "K61520R00_P_CODE_V1_07_QELT5_100Kpts.bin";
inline constexpr std::size_t kTwoBlockFile = 40000;  // sent as 2 blocks

// A text of a report or a simulator's report.
std::string Text(const QJsonValue& value);
// The one instrument of a report (a failure, and an empty object, unless there is exactly one).
QJsonObject OnlyInstrument(const QJsonObject& report);
// One port's events in a word each, a stage by its name: "bound starting erasing ... outcome".
std::string Shape(const std::vector<nlohmann::json>& events);
// The SHA-256 of `bytes` by Qt's own hash, to check the program's against.
std::string Sha256Of(const std::string& bytes);

// qelt5-bootsim started with `arguments` and its time scale; Port() is a link to its device that it
// removes when it ends, so that a run still listening never reaches a later test's instrument.
class Simulator {
 public:
  Simulator(const std::vector<std::string>& arguments, const std::string& timeScale);
  const std::string& Port() const { return child_.Port(); }
  // The exit status once it has ended; -1 if it is still running after `seconds` (then killed).
  int Wait(double seconds = 30) { return child_.Wait(seconds); }
  // Ends a simulator still waiting for its loader (SIGTERM: it writes its report), then Wait.
  int Terminate() { return child_.Terminate(); }
  QJsonObject Report() const;
  std::string Errors() const { return child_.Errors(); }

 private:
  BootsimChild child_;
};

// `count` simulated instruments of `firmware`, at the tests' time scale, on ports 1..count: `ports`
// gets their devices.
std::vector<std::unique_ptr<Simulator>> Instruments(int count, const std::string& firmware,
                                                    std::map<int, std::string>& ports);

// Where qelt5-update's standard output goes.
enum class StandardOutput {
  kFile,        // a file: Output()
  kGoneReader,  // a pipe that nobody reads any more (a reader such as `| head` that has gone)
  kPipe,        // a pipe that the test reads as it comes: NextLine()
  kFull,        // /dev/full: every write fails for want of space
  kTerminal,    // standard output and standard error on one pseudo-terminal, read as a pipe is
};

// qelt5-update started with `arguments`, QELT5_PORTS=`ports` and QELT5_TIME_SCALE=`timeScale`,
// standard input /dev/null (not a terminal), standard output as `output` says, standard error in a
// file, XDG_STATE_HOME a scratch folder, TERM xterm unless `environment` says otherwise. Unless the arguments name one, the JSON report goes
// to ReportPath() (with --list-ports, nowhere).
class UpdateRun {
 public:
  UpdateRun(const std::vector<std::string>& arguments, const std::map<int, std::string>& ports,
            const std::string& timeScale, StandardOutput output = StandardOutput::kFile,
            const std::map<std::string, std::string>& environment = {});
  ~UpdateRun();
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;
  // True once `text` is in standard output `times` times, false if not within `seconds`.
  bool WaitForOutput(const std::string& text, double seconds, int times = 1);
  void Interrupt();  // Ctrl+C
  void Signal(int signal);
  // The file-size limit (ulimit -f) of the running program, in bytes. False if the system refuses.
  bool LimitFileSize(long bytes);
  // The exit status once it has ended; -1 if it is still running after `seconds` (then killed).
  int Wait(double seconds = 60);
  std::string Output() const;
  // kPipe, kTerminal: the next line of standard output, without its line end, once it has come
  // whole; nothing if it has not within `seconds` or the output has ended.
  std::optional<std::string> NextLine(double seconds);
  // kPipe, kTerminal: everything still to come, until the output ends or `seconds` pass.
  std::string RestOfOutput(double seconds);
  // kPipe: the pipe holds no more than `bytes` (a page at least) before a writer must wait for the
  // test to read. False if the system refuses.
  bool LimitPipe(int bytes);
  std::string Errors() const;
  // The JSON report written to ReportPath().
  QJsonObject Report() const;
  std::string ReportPath() const { return dir_ / "report.json"; }
  // The history in the user's state folder, which is a scratch folder of this run's own.
  std::string HistoryPath() const { return dir_ / "state/qelt5-loader/history.jsonl"; }

 private:
  ScratchDir dir_;
  pid_t pid_ = -1;
  int pipe_ = -1;        // kPipe: the reading end; kTerminal: the pseudo-terminal's master
  std::string pending_;  // kPipe: what came after the last whole line
};

// Child processes for test_cli: qelt5-bootsim on its pseudo-terminal, and qelt5-update with its
// output in files, each killed if a test leaves it running.
#pragma once

#include <sys/types.h>

#include <QJsonObject>

#include <map>
#include <string>
#include <vector>

// A scratch folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes the stand-in firmware of `size` bytes (seeded by the file's name) to dir/name; returns
// the bytes.
std::string WriteFirmware(const ScratchDir& dir, const std::string& name, std::size_t size);

// qelt5-bootsim started with `arguments` and its time scale. Its loader-side device is Port(), a
// link that the simulator removes when it ends: pseudo-terminal numbers are reused at once, and a
// run still listening must not reach another test's instrument under an old number.
class Simulator {
 public:
  Simulator(const std::vector<std::string>& arguments, const std::string& timeScale);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  const std::string& Port() const { return port_; }
  // The exit status once it has ended; -1 if it is still running after `seconds` (then killed).
  int Wait(double seconds = 30);
  // Ends a simulator still waiting for its loader (SIGTERM: it writes its report), then Wait.
  int Terminate();
  QJsonObject Report() const;
  std::string Errors() const;

 private:
  ScratchDir dir_;
  std::string port_;
  pid_t pid_ = -1;
  int output_ = -1;  // its standard output, kept open so that later lines do not break its pipe
};

// qelt5-update started with `arguments`, QELT5_PORTS=`ports` and QELT5_TIME_SCALE=`timeScale`,
// standard input /dev/null (not a terminal), standard output and error in files. Unless the
// arguments name one, the JSON report goes to ReportPath(). `brokenOutput`: standard output is a
// pipe that nobody reads any more (a reader such as `| head` that has gone).
class UpdateRun {
 public:
  UpdateRun(const std::vector<std::string>& arguments, const std::map<int, std::string>& ports,
            const std::string& timeScale, bool brokenOutput = false);
  ~UpdateRun();
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;
  // True once `text` is in standard output `times` times, false if not within `seconds`.
  bool WaitForOutput(const std::string& text, double seconds, int times = 1);
  void Interrupt();  // Ctrl+C
  // The exit status once it has ended; -1 if it is still running after `seconds` (then killed).
  int Wait(double seconds = 60);
  std::string Output() const;
  std::string Errors() const;
  // The JSON report written to ReportPath().
  QJsonObject Report() const;
  std::string ReportPath() const { return dir_ / "report.json"; }

 private:
  ScratchDir dir_;
  pid_t pid_ = -1;
};

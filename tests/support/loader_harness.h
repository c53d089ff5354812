// End-to-end test support: the real loader (start-up, panels, callbacks) in the test process,
// the simulated instrument as a child process on a pseudo-terminal, firmware files in a scratch
// working directory.
#pragma once

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include "gui_support.h"
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

// qelt5-bootsim started with `arguments`; its loader-side device is Port().
class SimulatedInstrument {
 public:
  explicit SimulatedInstrument(const QStringList& arguments);
  ~SimulatedInstrument();
  const std::string& Port() const { return port_; }
  // Exit status once it has ended (pumping the event loop meanwhile), -1 if it had to be killed.
  int WaitForExit(double seconds = 30);
  QJsonObject Report() const;
  std::string Output() const;

 private:
  QTemporaryDir dir_;
  std::string port_;
  pid_t pid_ = -1;
  int output_ = -1;  // the simulator's standard output
  bool exited_ = false;
  int status_ = 0;
};

// Exactly these ports exist for the next scan.
void UsePorts(const std::map<int, std::string>& ports);
// Writes `size` deterministic bytes, seeded by the file's bare name, to `path`; returns `path`.
std::string MakeFirmwareFile(const std::string& path, std::size_t size);
// True once no update runs: nothing bound, timer off.
bool Idle();

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A working-directory firmware file with deterministic content of `size` bytes.
  std::string MakeFirmware(const std::string& name, std::size_t size);
  std::string WorkPath(const std::string& name) const;

  void Press(int panel, int control);  // a real mouse click on the control
  void PressStart();
  std::string Log() const;

  QTemporaryDir work_;
  std::string previousDir_;
  // Every message popup is answered, so that no test can hang on one; tests read what was said.
  MessagePopupAnswerer popups_;
};

// Lines of `log` must appear in this order (each searched after the previous one).
::testing::AssertionResult InOrder(const std::string& log, const std::vector<std::string>& lines);

// End-to-end test support: the real loader (start-up, panels, callbacks) in the test process,
// the simulated instrument as a child process on a pseudo-terminal, firmware files in a scratch
// working directory.
#pragma once

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include "bootsim_child.h"
#include "gui_support.h"
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// qelt5-bootsim started with `arguments`; its loader-side device is Port().
class SimulatedInstrument {
 public:
  explicit SimulatedInstrument(const QStringList& arguments);
  const std::string& Port() const { return child_.Port(); }
  // Exit status once it has ended (pumping the event loop meanwhile), -1 if it had to be killed.
  int WaitForExit(double seconds = 30);
  QJsonObject Report() const;
  std::string Output() const { return child_.Output(); }

 private:
  BootsimChild child_;
};

// Exactly these ports exist for the next scan.
void UsePorts(const std::map<int, std::string>& ports);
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
  // Start, then waits until the scan's first opens have returned and their ports listen.
  void PressStart();
  std::string Log() const;

  QTemporaryDir work_;
  std::string previousDir_;
  // Every message popup is answered, so that no test can hang on one; tests read what was said.
  MessagePopupAnswerer popups_;
  // Folder choosers are cancelled unless a test names a folder.
  FolderChooserAnswerer folders_;
};

// Lines of `log` must appear in this order (each searched after the previous one).
::testing::AssertionResult InOrder(const std::string& log, const std::vector<std::string>& lines);

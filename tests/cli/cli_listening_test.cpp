// qelt5-update's listening, its station run in this process: a port whose driver hangs in its
// open (played through the open hook: no pseudo-terminal is slow to open) holds up neither the
// main loop nor another port's update; and, as a child process, the port another program holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cli/events.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/station.h"
#include "cli_processes.h"
#include "core/line_reception.h"
#include "core/serial_link.h"
#include "gate.h"
#include "platform/port_watch.h"
#include "platform/serial.h"
#include "platform/sleep.h"

namespace {

// Port 3's open hangs until the run has updated the instrument on port 7 and ended; then it
// returns, and its port is closed rather than left open behind the run.
TEST(StationListening, APortWhoseOpenHangsHoldsUpNeitherTheLoopNorAnotherPortsUpdate) {
  ScratchDir firmware;
  WriteFirmware(firmware / kBaseFile, kTwoBlockFile);
  Simulator instrument({"--firmware", firmware / kBaseFile}, kScale);
  Simulator hanging({"--firmware", firmware / kBaseFile}, kScale);
  ASSERT_FALSE(instrument.Port().empty());
  ASSERT_FALSE(hanging.Port().empty());
  setenv("QELT5_PORTS", ("3=" + hanging.Port() + ",7=" + instrument.Port()).c_str(), 1);
  SetTimeScale(std::stod(kScale));

  Options options;
  options.firmwareDir = firmware.Path();
  options.noHistory = true;
  options.waitSeconds = 30;
  std::unique_ptr<std::FILE, decltype(&std::fclose)> output(std::tmpfile(), &std::fclose);
  ASSERT_TRUE(output);
  Progress progress(output.get(), false, false);
  EventStream events(nullptr, "", progress);
  const std::atomic<int> interrupts{0};
  Gate gate;
  RunResult result;
  {
    Station station(options, progress, events, interrupts, false);
    station.OpenPortsWithForTests([&gate](int port, const std::string& device) {
      if (port == 3) gate.Pass();
      return OpenForListening(port, device);
    });
    result = station.Run();
  }
  ASSERT_EQ(gate.Arrivals(), 1);
  ASSERT_EQ(result.records.size(), 1u);
  EXPECT_EQ(result.records[0].port, 7);
  EXPECT_EQ(result.records[0].outcome, Outcome::kSuccess);
  EXPECT_EQ(instrument.Wait(), 0) << instrument.Errors();
  EXPECT_FALSE(PortWatch::WaitForOpens(0)) << "port 3's open returned before the gate opened";

  gate.Open();
  ASSERT_TRUE(PortWatch::WaitForOpens(10));
  EXPECT_EQ(GetInQLen(3), kComErrNotOpen) << "the open that returned after the run left its port open";
  EXPECT_EQ(ComWaitForReleases(10), 0);
  hanging.Terminate();
  unsetenv("QELT5_PORTS");
}

// The port's device is held open by this test process, another program to qelt5-update: tried at
// every look, and named, with what to do, when the run ends without an instrument.
TEST(StationListening, APortAnotherProgramHoldsIsNamedWhenNoInstrumentCame) {
  Simulator instrument({}, kScale);
  ASSERT_FALSE(instrument.Port().empty());
  std::unique_ptr<std::FILE, decltype(&std::fclose)> holder(std::fopen(instrument.Port().c_str(), "r+"), &std::fclose);
  ASSERT_TRUE(holder) << instrument.Port();
  UpdateRun run({"--wait", "1.5"}, {{4, instrument.Port()}}, kScale);
  EXPECT_EQ(run.Wait(), kExitNoInstrument);
  EXPECT_NE((run.Output() + run.Errors()).find(instrument.Port() +
                                               " is held by another program: close that program, then try again"),
            std::string::npos)
      << run.Output() << run.Errors();
  holder.reset();
  instrument.Terminate();
}

}  // namespace

// Many updates in one process: base and B models in turn, with each kind of failure in between.
// Every update must end as it should, and the process must hold no more descriptors, threads or
// memory after the last update than after the first.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "gui/firmware_choice.h"
#include "gui/loaderQelt5.h"
#include "gui/loader_state.h"
#include "gui_support.h"
#include "loader_harness.h"
#include "platform/panels.h"
#include "platform/serial.h"

namespace {

// QELT5_SOAK_UPDATES=20 makes the long run; the suite runs 5 good updates every time.
int GoodUpdates() {
  const char* text = std::getenv("QELT5_SOAK_UPDATES");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n >= 2 ? n : 5;
}

struct Footprint {
  int descriptors = 0;
  int threads = 0;
  long residentKb = 0;
};

int CountEntries(const char* dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in quarantine (up to 256 MB), so resident memory grows
// with every allocation there: that build checks descriptors and threads only.
constexpr bool kCheckResident = false;
#else
constexpr bool kCheckResident = true;
#endif
// Qt's caches and the allocator's arenas still grow a little after the first update (about 3 MB
// over 20 updates); in the 20-update run this bound still shows a steady growth of about 300 kB
// per update.
constexpr long kResidentToleranceKb = 6 * 1024;

class Soak : public LoaderTest {
 protected:
  Footprint Settle() {
    // Panels discarded with deleteLater, the simulator's pipes, the ended worker: all let go.
    for (int i = 0; i < 5; ++i) {
      ProcessEventsFor(40);
      FlushDeletedPanels();
    }
    // Closed ports are let go on threads of their own: count only once they are done.
    EXPECT_EQ(ComWaitForReleases(5.0), 0);
    return {CountEntries("/proc/self/fd"), CountEntries("/proc/self/task"), ResidentKb()};
  }

  // One update against a fresh simulator: a success without a fault, a failure with one.
  void RunUpdate(bool bModel, const QStringList& fault, const std::string& label) {
    SCOPED_TRACE(label);
    const bool expectSuccess = fault.isEmpty();
    const std::string firmware = WorkPath(bModel ? kPackFirmwareFiles[0] : kBaseFirmwareFile);
    QStringList arguments = {"--variant", bModel ? "b" : "base", "--firmware", QString::fromStdString(firmware)};
    arguments << fault;
    SimulatedInstrument sim(arguments);
    ASSERT_FALSE(sim.Port().empty());
    const std::size_t popupsBefore = popups_.count();
    UsePorts({{3, sim.Port()}});
    PressStart();
    if (bModel) {
      ASSERT_TRUE(WaitUntil([] { return state.packPanel > 0; })) << Log();
      Press(state.packPanel, PACK_OK);
    }
    ASSERT_TRUE(WaitUntil([] { return state.session.Bound() || state.session.Port() != 0; })) << Log();
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 30000)) << Log();
    const bool succeeded = Log().find("Operation successful ...") != std::string::npos;
    EXPECT_EQ(succeeded, expectSuccess) << Log();
    EXPECT_EQ(popups_.count() - popupsBefore, expectSuccess ? 0u : 1u) << Log();
    EXPECT_EQ(sim.WaitForExit(), expectSuccess ? 0 : 3)
        << sim.Output() << QJsonDocument(sim.Report()).toJson().toStdString();
  }
};

TEST_F(Soak, ManyUpdatesInARowLeaveNothingBehind) {
  state.packChoice = 0;
  MakeFirmware(kBaseFirmwareFile, 40000);      // 2 blocks
  MakeFirmware(kPackFirmwareFiles[0], 70000);  // 3 blocks
  const int updates = GoodUpdates();
  // One failure of each kind, spread over the run.
  const QStringList failures[] = {{"--error-after-blocks", "1"},
                                  {"--early-success", "1"},
                                  {"--hangup-after-blocks", "1"},
                                  {"--silent-after-blocks", "1"}};
  Footprint first;
  int nextFailure = 0;
  for (int update = 1; update <= updates; ++update) {
    RunUpdate(update % 2 == 0, {}, "good update " + std::to_string(update));
    if (HasFatalFailure()) return;
    if (update == 1) first = Settle();
    // The failures come after updates spread evenly, never after the last one.
    while (nextFailure < 4 && update < updates && update >= (nextFailure + 1) * (updates - 1) / 4) {
      RunUpdate(nextFailure % 2 == 1, failures[nextFailure], "failure " + failures[nextFailure].join(' ').toStdString());
      if (HasFatalFailure()) return;
      ++nextFailure;
    }
  }
  EXPECT_EQ(nextFailure, 4);
  const Footprint last = Settle();
  std::printf("soak: %d good updates, %d failures; after the first: %d fds, %d threads, %ld kB resident; "
              "after the last: %d fds, %d threads, %ld kB resident\n",
              updates, nextFailure, first.descriptors, first.threads, first.residentKb, last.descriptors,
              last.threads, last.residentKb);
  EXPECT_EQ(last.descriptors, first.descriptors);
  EXPECT_EQ(last.threads, first.threads);
  if (kCheckResident) {
    EXPECT_LE(last.residentKb, first.residentKb + kResidentToleranceKb);
  }
}

}  // namespace

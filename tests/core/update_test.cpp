// InstrumentUpdate driven as a threaded front end drives it, with no Qt: updates side by side, each
// outcome against the simulator's faults, an interruption mid-block, and the events an update reports.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/update.h"
#include "core_support.h"
#include "platform/serial.h"
#include "platform/utility.h"
#include "pty_pair.h"

namespace {

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override { SetTimeScale(kTestTimeScale); }
  // Closed ports are released on threads of their own; none may outlive the test (ThreadSanitizer
  // reports a thread left unjoined at exit).
  void TearDown() override { EXPECT_EQ(ComWaitForReleases(5), 0); }
  ScratchDir dir_;
};

// --- Several updates side by side -----------------------------------------------------------------

// Each update has its own port, simulator and firmware of its own content and size, and their
// workers run at the same time: any state they share shows as a wrong image or, under
// ThreadSanitizer, as a race.
TEST_F(CoreTest, UpdatesSideBySideEachSendTheirOwnImage) {
  const std::vector<std::size_t> sizes = {20000, 32768, 50000, 90000};  // 1, 2, 2 and 3 blocks
  std::vector<std::unique_ptr<Simulator>> simulators;
  std::vector<std::unique_ptr<UpdateDriver>> drivers;
  // Every child is started before any reader thread, so no fork happens amid the updates.
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string firmware = WriteFirmware(dir_ / ("firmware" + std::to_string(i) + ".bin"), sizes[i]);
    simulators.push_back(std::make_unique<Simulator>(std::vector<std::string>{"--firmware", firmware}));
    ASSERT_FALSE(simulators.back()->Port().empty());
  }
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string firmware = dir_ / ("firmware" + std::to_string(i) + ".bin");
    drivers.push_back(std::make_unique<UpdateDriver>(static_cast<int>(i + 1), simulators[i]->Port(), firmware));
    ASSERT_TRUE(drivers.back()->Opened());
  }
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE("update " + std::to_string(i + 1));
    ASSERT_TRUE(drivers[i]->WaitForEnd());
    const UpdateOutcome outcome = drivers[i]->Outcome();
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.reason, EndReason::kSuccess);
    EXPECT_EQ(simulators[i]->WaitForExit(), 0) << simulators[i]->Diagnostics();
    EXPECT_EQ(simulators[i]->ReportField("image_matched"), "true");
    EXPECT_EQ(simulators[i]->ReportField("violations"), "[]");
  }
}

// --- Outcomes -----------------------------------------------------------------------------------

struct OutcomeCase {
  const char* name;
  std::vector<std::string> fault;  // simulator options
  bool changeFileAfterCheck;
  EndReason reason;
  EndReason ended;  // what Ended() said, kNone if it was not called
  int simulatorExit;
};

void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

class CoreOutcomeTest : public CoreTest, public ::testing::WithParamInterface<OutcomeCase> {};

// Two blocks, so that every fault after the first one leaves a block unsent.
TEST_P(CoreOutcomeTest, DecideNamesWhatEndedTheUpdate) {
  const OutcomeCase& c = GetParam();
  const std::string firmware = WriteFirmware(dir_ / "firmware.bin", 40000);
  std::vector<std::string> arguments = {"--firmware", firmware};
  arguments.insert(arguments.end(), c.fault.begin(), c.fault.end());
  Simulator simulator(arguments);
  ASSERT_FALSE(simulator.Port().empty());
  std::function<void()> afterCheck;
  if (c.changeFileAfterCheck) {
    afterCheck = [&firmware] { std::ofstream(firmware, std::ios::binary | std::ios::app) << 'x'; };
  }
  UpdateDriver driver(1, simulator.Port(), firmware, afterCheck);
  ASSERT_TRUE(driver.WaitForEnd());

  const UpdateOutcome outcome = driver.Outcome();
  const RecordedEvents events = driver.Events();
  std::string log;
  for (const std::string& line : events.log) log += line;
  EXPECT_EQ(outcome.reason, c.reason) << log;
  EXPECT_EQ(outcome.success, c.reason == EndReason::kSuccess);
  EXPECT_EQ(events.ended, c.ended == EndReason::kNone ? std::vector<EndReason>{} : std::vector{c.ended});
  EXPECT_EQ(simulator.WaitForExit(), c.simulatorExit) << simulator.Diagnostics();
  if (c.changeFileAfterCheck) {
    // Refused at "START OK": neither the block count nor any block went out.
    EXPECT_EQ(simulator.ReportField("block_count_announced"), "null");
    EXPECT_EQ(simulator.ReportField("blocks"), "[]");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CoreOutcomeTest,
    ::testing::Values(
        OutcomeCase{"Success", {}, false, EndReason::kSuccess, EndReason::kNone, 0},
        OutcomeCase{"Error", {"--error-after-blocks", "1"}, false, EndReason::kBootloaderError, EndReason::kNone, 3},
        OutcomeCase{"Silence", {"--silent-after-blocks", "1"}, false, EndReason::kSilence, EndReason::kSilence, 3},
        OutcomeCase{"HangUp", {"--hangup-after-blocks", "1"}, false, EndReason::kLinkLost, EndReason::kLinkLost, 3},
        OutcomeCase{"EarlySuccess", {"--early-success", "1"}, false, EndReason::kEarlySuccess, EndReason::kNone, 3},
        OutcomeCase{"FileChanged", {}, true, EndReason::kFileRefused, EndReason::kFileRefused, 1}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// --- Interruption -------------------------------------------------------------------------------

// The test plays the bootloader on a pseudo-terminal, so that the interruption comes at a known
// point: half of the first block has arrived and the worker is still sending.
TEST_F(CoreTest, InterruptMidBlockStopsTheWorkerAndSendsNothingMore) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const std::string firmware = WriteFirmware(dir_ / "firmware.bin", 40000);
  UpdateDriver driver(1, pty.slavePath(), firmware);
  ASSERT_TRUE(driver.Opened());

  ASSERT_TRUE(pty.WriteMaster("Qelt5 Bootloader v1.07\r"));
  ASSERT_EQ(pty.ReadMaster(5), "START");
  ASSERT_TRUE(pty.WriteMaster("START OK\r"));
  ASSERT_EQ(pty.ReadMaster(8).size(), 8u);  // the block count
  ASSERT_TRUE(pty.WriteMaster("LOAD CRC\r"));
  ASSERT_EQ(pty.ReadMaster(8).size(), 8u);  // the checksum
  ASSERT_TRUE(pty.WriteMaster("LOAD DATA\r"));
  const std::size_t half = kBlockSize / 2;
  ASSERT_EQ(pty.ReadMaster(half).size(), half);

  driver.Update().Interrupt();
  // A read of the master takes everything written before it, so this is all that came before
  // Interrupt returned, plus perhaps the chunk that was being written.
  const std::size_t beforeReturn = half + pty.DrainMaster().size();
  ASSERT_TRUE(driver.WaitForEnd(5));
  // Longer than the rest of the block would take at this time scale.
  const std::size_t after = pty.ReadMaster(kBlockSize, std::chrono::milliseconds(500)).size();

  EXPECT_LE(after, static_cast<std::size_t>(kChunkSize)) << "only a chunk being written may follow Interrupt";
  const std::int64_t received = static_cast<std::int64_t>(beforeReturn + after);
  EXPECT_LT(received, static_cast<std::int64_t>(kBlockSize));
  EXPECT_EQ(driver.Update().BytesSent(), received);
  const RecordedEvents events = driver.Events();
  EXPECT_EQ(events.transferDone, std::vector<std::int64_t>{received});
  EXPECT_EQ(events.workersJoined, 1);
  EXPECT_EQ(driver.Outcome().reason, EndReason::kInterrupted);
  EXPECT_FALSE(driver.Outcome().success);
}

// --- The last words -----------------------------------------------------------------------------

// The instrument says it has finished, the end of its words a moment after the start, and its cable
// is pulled 20 ms later, while the reader still waits 0.05 s for the rest of the line: the words
// count, not the hang-up after them.
TEST_F(CoreTest, SuccessFollowedAtOnceByAHangUpIsASuccess) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const std::string firmware = WriteFirmware(dir_ / "firmware.bin", 1000);  // one block
  UpdateDriver driver(1, pty.slavePath(), firmware);
  ASSERT_TRUE(driver.Opened());

  ASSERT_TRUE(pty.WriteMaster("Qelt5 Bootloader v1.07\r"));
  ASSERT_EQ(pty.ReadMaster(5), "START");
  ASSERT_TRUE(pty.WriteMaster("START OK\r"));
  ASSERT_EQ(pty.ReadMaster(8), "00000001");
  ASSERT_TRUE(pty.WriteMaster("LOAD CRC\r"));
  ASSERT_EQ(pty.ReadMaster(8).size(), 8u);
  ASSERT_TRUE(pty.WriteMaster("LOAD DATA\r"));
  ASSERT_EQ(pty.ReadMaster(kBlockSize).size(), static_cast<std::size_t>(kBlockSize));

  SetTimeScale(1.0);  // the reception's wait at full length: longer than the 20 ms below
  ASSERT_TRUE(pty.WriteMaster("SUCCESSFUL "));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(pty.WriteMaster("UPDATE\r"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pty.CloseMaster();
  ASSERT_TRUE(driver.WaitForEnd(10));
  EXPECT_EQ(driver.Outcome().reason, EndReason::kSuccess);
  EXPECT_TRUE(driver.Outcome().success);
  EXPECT_EQ(driver.Events().ended, std::vector<EndReason>{});
}

// --- Events -------------------------------------------------------------------------------------

TEST_F(CoreTest, EventsOfASuccessfulUpdate) {
  const std::string firmware = WriteFirmware(dir_ / "firmware.bin", 90000);  // 3 blocks
  Simulator simulator({"--firmware", firmware});
  ASSERT_FALSE(simulator.Port().empty());
  UpdateDriver driver(1, simulator.Port(), firmware);
  ASSERT_TRUE(driver.WaitForEnd());
  ASSERT_TRUE(driver.Outcome().success);
  EXPECT_EQ(simulator.WaitForExit(), 0) << simulator.Diagnostics();

  const RecordedEvents events = driver.Events();
  EXPECT_EQ(events.stages, (std::vector<DeviceStage>{kStageErasing, kStageProgramming, kStageFinished}));
  ASSERT_FALSE(events.progressPercents.empty());
  EXPECT_EQ(std::adjacent_find(events.progressPercents.begin(), events.progressPercents.end(),
                               std::greater_equal<unsigned>()),
            events.progressPercents.end())
      << "the percentage must grow at every step";
  EXPECT_EQ(events.progressPercents.back(), 100u);
  EXPECT_EQ(events.progressBytes.back(), driver.Update().BytesSent());
  EXPECT_EQ(events.transferDone, std::vector<std::int64_t>{driver.Update().BytesSent()});
}

}  // namespace

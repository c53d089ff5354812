// InstrumentUpdate driven as a threaded front end drives it, with no Qt: updates side by side, each
// outcome against the simulator's faults, an interruption mid-block, the events an update reports,
// and the dialogue word by word: several updates on one InstrumentUpdate, requests at odd moments,
// the final words, the pacing of a block.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/serial_link.h"
#include "core/update.h"
#include "core_support.h"
#include "platform/serial.h"
#include "platform/sleep.h"
#include "pty_pair.h"
#include "text/numbers.h"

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

// --- The dialogue word by word --------------------------------------------------------------------

using namespace std::chrono_literals;

// The test is the update thread (it makes the calls a front end makes on reading each message) and
// the bootloader (it reads what the loader writes at the far end of a pseudo-terminal). One
// InstrumentUpdate serves every update of a test, as the window's does.
class DialogueTest : public CoreTest {
 protected:
  static constexpr int kPort = 1;
  void SetUp() override {
    CoreTest::SetUp();
    ASSERT_TRUE(pty_.ok());
    ASSERT_EQ(OpenComConfig(kPort, pty_.slavePath().c_str(), kBaudRate, kParityNone, 8, 1, 512, -1), 0);
    update_.Bind(SerialLinkTo(kPort));
  }
  void TearDown() override {
    update_.EndWorker();
    CloseCom(kPort);
    CoreTest::TearDown();
  }
  // Checks `firmware` and begins: the loader says "START".
  void Begin(const std::string& firmware) {
    ASSERT_EQ(update_.VerifierFichier(firmware), 0) << firmware;
    update_.Begin();
    ASSERT_EQ(pty_.ReadMaster(5), "START");
  }
  // The bootloader says `words`, recognised as `message`; what the loader writes in reply is read
  // separately.
  void Say(BootMessage message, const std::string& words) { update_.OnMessage(message, words); }
  // Up to `count` bytes that the loader writes within `wait`.
  std::string Answer(std::size_t count, std::chrono::milliseconds wait = 5s) {
    return pty_.ReadMaster(count, wait);
  }
  // "START OK", answered with the block count.
  void StartOk(int blocks) {
    Say(BootMessage::kStartOk, "START OK\r");
    ASSERT_EQ(Answer(8), Hex8(blocks));
  }
  // A whole block: "LOAD CRC" answered with `checksum`, then "LOAD DATA" and the block's bytes.
  void WholeBlock(std::uint32_t checksum, const std::string& bytes) {
    Say(BootMessage::kLoadCrc, "LOAD CRC\r");
    ASSERT_EQ(Answer(8), Hex8(checksum));
    Say(BootMessage::kLoadData, "LOAD DATA\r");
    ASSERT_TRUE(Answer(kBlockSize) == bytes) << "the block's bytes are not the image's";
  }
  // Waits until the block sender has moved the cursor to `cursor`, as it does once a block's last
  // chunk is written: a checksum request is answered from there.
  void AwaitCursor(std::uint32_t cursor) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (update_.BlockCursor() != cursor && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(update_.BlockCursor(), cursor);
  }

  RecordingEvents events_;
  InstrumentUpdate update_{events_};
  PtyPair pty_;
};

// The padded image of a file: its bytes, then 0xFF up to whole blocks as the block count has them.
std::string PaddedImage(const std::string& path) {
  std::string bytes = ReadFile(path);
  bytes.resize((bytes.size() / kBlockSize + 1) * kBlockSize, '\xFF');
  return bytes;
}

std::string Block(const std::string& image, int index) { return image.substr(index * kBlockSize, kBlockSize); }

std::uint32_t Checksum(const std::string& block) {
  return SommeBloc(reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
}

struct SecondUpdateCase {
  const char* name;
  bool firstWasWhole;  // else it ended in "ERROR" right after "START OK"
  std::size_t firstSize, secondSize;
};

void PrintTo(const SecondUpdateCase& c, std::ostream* out) { *out << c.name; }

class SecondUpdateTest : public DialogueTest, public ::testing::WithParamInterface<SecondUpdateCase> {};

// A checksum request before "START OK" has no image of this update to answer from, whatever the
// last update left: neither the last firmware's checksum nor bytes past its image go out.
TEST_P(SecondUpdateTest, AChecksumRequestBeforeStartOkGetsNoAnswer) {
  const SecondUpdateCase& c = GetParam();
  const std::string first = WriteFirmware(dir_ / "first.bin", c.firstSize);
  const std::string second = WriteFirmware(dir_ / "second.bin", c.secondSize);
  const std::string firstImage = PaddedImage(first), secondImage = PaddedImage(second);
  ASSERT_NE(Block(firstImage, 0), Block(secondImage, 0));

  Begin(first);
  StartOk(static_cast<int>(firstImage.size() / kBlockSize));
  if (c.firstWasWhole) {
    WholeBlock(Checksum(Block(firstImage, 0)), Block(firstImage, 0));
    update_.EndWorker();
    Say(BootMessage::kSuccess, "SUCCESSFUL UPDATE\r");
    ASSERT_TRUE(update_.Decide().success);
  } else {
    Say(BootMessage::kError, "ERROR\r");
    ASSERT_FALSE(update_.Decide().success);
  }
  update_.EndWorker();

  Begin(second);
  Say(BootMessage::kLoadCrc, "LOAD CRC\r");
  EXPECT_EQ(Answer(8, 200ms), "");
  // The update goes on from its own image.
  StartOk(static_cast<int>(secondImage.size() / kBlockSize));
  WholeBlock(Checksum(Block(secondImage, 0)), Block(secondImage, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Images, SecondUpdateTest,
    ::testing::Values(SecondUpdateCase{"BiggerFileAfterAWholeUpdate", true, 100, 3 * kBlockSize - 1},
                      SecondUpdateCase{"SameSizeAfterAnError", false, 40000, 40000}),
    [](const ::testing::TestParamInfo<SecondUpdateCase>& info) { return std::string(info.param.name); });

struct RequestDuringBlockCase {
  const char* name;
  std::size_t bytesBefore;  // of the block, read before the request
};

void PrintTo(const RequestDuringBlockCase& c, std::ostream* out) { *out << c.name; }

class RequestDuringBlockTest : public DialogueTest, public ::testing::WithParamInterface<RequestDuringBlockCase> {};

// From the "LOAD DATA" that opens the gate to the block's last chunk, a checksum request gets no
// answer: its digits would land among the block's bytes. It is logged all the same.
TEST_P(RequestDuringBlockTest, NothingLandsInsideTheBlock) {
  const std::string firmware = WriteFirmware(dir_ / "firmware.bin", 40000);  // 2 blocks
  const std::string image = PaddedImage(firmware);
  Begin(firmware);
  StartOk(2);
  Say(BootMessage::kLoadCrc, "LOAD CRC\r");
  ASSERT_EQ(Answer(8), Hex8(Checksum(Block(image, 0))));
  Say(BootMessage::kLoadData, "LOAD DATA\r");
  std::string received = Answer(GetParam().bytesBefore);
  Say(BootMessage::kLoadCrc, "load crc (again)\r");
  received += Answer(kBlockSize - received.size());
  EXPECT_TRUE(received == Block(image, 0)) << "the block's bytes are not the image's";
  EXPECT_EQ(Answer(8, 200ms), "") << "more than the block came";

  std::string log;
  for (const std::string& line : events_.Copy().log) log += line;
  EXPECT_NE(log.find("2 - load crc (again)"), std::string::npos) << log;

  // Once the block is written, a request is answered for the next block.
  AwaitCursor(kBlockSize);
  WholeBlock(Checksum(Block(image, 1)), Block(image, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, RequestDuringBlockTest,
    ::testing::Values(RequestDuringBlockCase{"BeforeTheFirstChunk", 0},
                      RequestDuringBlockCase{"MidBlock", kBlockSize / 2}),
    [](const ::testing::TestParamInfo<RequestDuringBlockCase>& info) { return std::string(info.param.name); });

// The bootloader asks for the next checksum as soon as it holds the whole block, which may be before
// the write of the block's last chunk has returned to the block sender: that request is answered,
// after the write, for the next block.
TEST_F(DialogueTest, AChecksumRequestRightAfterABlockIsAnswered) {
  const int blocks = 4;
  const std::string firmware = WriteFirmware(dir_ / "firmware.bin", (blocks - 1) * kBlockSize + 100);
  const std::string image = PaddedImage(firmware);
  Begin(firmware);
  StartOk(blocks);
  for (int index = 0; index < blocks; ++index) {
    SCOPED_TRACE(index);
    WholeBlock(Checksum(Block(image, index)), Block(image, index));
  }
}

// A checksum is answered only for a whole block inside this update's image: none before "START OK"
// has built it, none once the last block has been sent.
TEST_F(DialogueTest, AChecksumIsAnsweredOnlyForABlockInsideTheImage) {
  // One block of zero bytes: its image is that block, then one of 0xFF padding.
  const std::string firmware = dir_ / "zeros.bin";
  std::ofstream(firmware, std::ios::binary) << std::string(kBlockSize, '\0');
  const std::string image = PaddedImage(firmware);
  Begin(firmware);
  Say(BootMessage::kLoadCrc, "LOAD CRC\r");
  EXPECT_EQ(Answer(8, 200ms), "");

  StartOk(2);
  WholeBlock(0xFFFFFFFF, Block(image, 0));
  AwaitCursor(kBlockSize);
  WholeBlock(0xFF807FFF, Block(image, 1));
  AwaitCursor(2 * kBlockSize);
  Say(BootMessage::kLoadCrc, "LOAD CRC\r");
  EXPECT_EQ(Answer(8, 200ms), "");
}

// Once "ERROR" has come the update has failed, whatever comes after it; both final words come
// after the whole image was sent.
TEST_F(DialogueTest, AnErrorFailsTheUpdateWhateverFollows) {
  const std::string firmware = WriteFirmware(dir_ / "firmware.bin", 100);
  const std::string block = Block(PaddedImage(firmware), 0);
  const std::pair<BootMessage, const char*> success = {BootMessage::kSuccess, "SUCCESSFUL UPDATE\r"};
  const std::pair<BootMessage, const char*> error = {BootMessage::kError, "ERROR\r"};
  struct Case {
    const char* name;
    std::vector<std::pair<BootMessage, const char*>> words;
    EndReason reason;
  } cases[] = {
      {"success", {success}, EndReason::kSuccess},
      {"error, success", {error, success}, EndReason::kBootloaderError},
      {"success, error", {success, error}, EndReason::kBootloaderError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Begin(firmware);
    StartOk(1);
    WholeBlock(Checksum(block), block);
    update_.EndWorker();
    for (const auto& [message, words] : c.words) Say(message, words);
    const UpdateOutcome outcome = update_.Decide();
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_EQ(outcome.success, c.reason == EndReason::kSuccess);
  }
}

// --- The end, decided once ------------------------------------------------------------------------

// Interrupted in the pause before "START" (the front end's flag, or Interrupt itself): nothing goes
// out, and the update has ended without beginning.
TEST_F(DialogueTest, AnInterruptionBeforeStartSendsNothing) {
  SetTimeScale(1.0);  // the pause before "START" at its full 0.1 s
  const std::string firmware = WriteFirmware(dir_ / "firmware.bin", 100);
  for (const bool byFlag : {true, false}) {
    SCOPED_TRACE(byFlag ? "the front end's flag" : "Interrupt");
    ASSERT_EQ(update_.VerifierFichier(firmware), 0);
    std::atomic<bool> flag{false};
    std::jthread interrupter([&] {
      std::this_thread::sleep_for(20ms);
      if (byFlag) {
        flag = true;
      } else {
        update_.Interrupt();
      }
    });
    EXPECT_FALSE(update_.Begin([&flag] { return flag.load(); }));
    interrupter.join();
    EXPECT_EQ(Answer(5, 300ms), "");
    EXPECT_EQ(update_.Stage(), kStageFinished);
    EXPECT_EQ(update_.Decide().reason, EndReason::kInterrupted);
    EXPECT_FALSE(update_.TransferActive());
  }
}

// Ctrl+C while "START OK" is being answered (the pause before the block count): the transfer stays
// off, and neither the block count nor any block goes out after it.
TEST_F(DialogueTest, AnInterruptionDuringTheStartOkReactionSendsNothingMore) {
  SetTimeScale(1.0);  // the pause before the block count at its full 0.1 s
  const std::string firmware = WriteFirmware(dir_ / "firmware.bin", 100);
  Begin(firmware);
  std::jthread reaction([this] { Say(BootMessage::kStartOk, "START OK\r"); });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (update_.Stage() != kStageErasing && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  update_.Interrupt();
  reaction.join();
  EXPECT_EQ(Answer(8, 300ms), "") << "the block count went out after the interruption";
  EXPECT_FALSE(update_.TransferActive());
  Say(BootMessage::kLoadCrc, "LOAD CRC\r");
  Say(BootMessage::kLoadData, "LOAD DATA\r");
  EXPECT_EQ(Answer(8, 300ms), "");
  EXPECT_EQ(update_.Decide().reason, EndReason::kInterrupted);
}

// A Ctrl+C that comes after "SUCCESSFUL UPDATE" and before the front end has asked for the outcome
// interrupts nothing; and once decided, the outcome stays what it was.
TEST_F(DialogueTest, TheFirstEndDecidesTheOutcomeOnce) {
  const std::string firmware = WriteFirmware(dir_ / "firmware.bin", 100);
  const std::string block = Block(PaddedImage(firmware), 0);
  Begin(firmware);
  StartOk(1);
  WholeBlock(Checksum(block), block);
  update_.EndWorker();
  Say(BootMessage::kSuccess, "SUCCESSFUL UPDATE\r");
  update_.Interrupt();
  EXPECT_EQ(update_.Decide().reason, EndReason::kSuccess);
  Say(BootMessage::kError, "ERROR\r");
  EXPECT_EQ(update_.Decide().reason, EndReason::kSuccess);
  EXPECT_TRUE(update_.Decide().success);
}

// A second "START OK" after two of four blocks starts the transfer again: every block sent reports
// its bytes and percentage, those of the restarted transfer, going back where it restarted. The
// gauge's own percentage only grows.
TEST_F(DialogueTest, ARepeatedStartOkReportsEveryBlockAgain) {
  const int blocks = 4;
  const std::string firmware = WriteFirmware(dir_ / "firmware.bin", (blocks - 1) * kBlockSize + 100);
  const std::string image = PaddedImage(firmware);
  Begin(firmware);
  StartOk(blocks);
  for (int index = 0; index < 2; ++index) WholeBlock(Checksum(Block(image, index)), Block(image, index));
  AwaitCursor(2 * kBlockSize);
  StartOk(blocks);
  for (int index = 0; index < blocks; ++index) {
    WholeBlock(Checksum(Block(image, index)), Block(image, index));
    AwaitCursor((index + 1) * kBlockSize);
  }
  update_.EndWorker();
  const RecordedEvents events = events_.Copy();
  EXPECT_EQ(events.blocksSent, (std::vector<unsigned>{25, 50, 25, 50, 75, 100}));
  EXPECT_EQ(events.progressPercents, (std::vector<unsigned>{25, 50, 75, 100}));
  Say(BootMessage::kSuccess, "SUCCESSFUL UPDATE\r");
  EXPECT_EQ(update_.Decide().reason, EndReason::kSuccess);
}

// Each chunk's write begins no sooner than its predecessor's time on a 38400-baud line plus 0.05 s
// after it: a lower bound on the block, measured from before the request, whatever the port does.
TEST_F(DialogueTest, ABlockTakesAtLeastItsTimeOnTheLine) {
  const std::string firmware = WriteFirmware(dir_ / "firmware.bin", 100);
  const std::string block = Block(PaddedImage(firmware), 0);
  Begin(firmware);
  StartOk(1);
  Say(BootMessage::kLoadCrc, "LOAD CRC\r");
  ASSERT_EQ(Answer(8), Hex8(Checksum(block)));
  const auto asked = std::chrono::steady_clock::now();
  Say(BootMessage::kLoadData, "LOAD DATA\r");
  ASSERT_TRUE(Answer(kBlockSize, 30s) == block) << "the block's bytes are not the image's";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  // The pause before the block, then 127 chunks before the last one's write begins.
  EXPECT_GE(seconds, (kBeforeBlockSeconds + (kChunksPerBlock - 1) * kChunkPeriodSeconds) * kTestTimeScale);
}

}  // namespace

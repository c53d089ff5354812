// The dialogue's odd orders in memory: the bootloader's final words, a hang-up, the operator's
// Ctrl+C and a repeated "START OK", at each point of an update of two blocks, read as the window
// reads (every word until the outcome is asked for) and as qelt5-update reads (ReadUntilEnd, up
// to the finished stage). The clock is the test's, so the protocol's pauses cost nothing and
// every case ends the same way on every run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/line_reception.h"
#include "core/port_reading.h"
#include "core/update.h"
#include "core_support.h"
#include "memory_instrument.h"
#include "memory_link.h"
#include "text/numbers.h"

namespace {

using Point = MemoryInstrument::Point;
using Act = MemoryInstrument::Act;
using Event = MemoryInstrument::Event;

constexpr const char* kError = "ERROR";
constexpr const char* kSuccess = "SUCCESSFUL UPDATE";
constexpr const char* kStartOk = "START OK";

Event Say(Point point, int block, const char* words) { return {point, block, Act::kSay, words}; }
Event HangUp(Point point, int block) { return {point, block, Act::kHangUp, ""}; }
Event CtrlC(Point point, int block) { return {point, block, Act::kInterrupt, ""}; }
Event FallSilent(Point point, int block) { return {point, block, Act::kFallSilent, ""}; }

// What went out, piece by piece, of the loader's words and the image's blocks.
struct Piece {
  enum Kind { kStart, kCount, kChecksum, kBlock } kind;
  int block = 0;
  std::size_t bytes = kBlockSize;  // kBlock: its first `bytes`
};
constexpr Piece kStartWord{Piece::kStart};
constexpr Piece kBlockCount{Piece::kCount};
constexpr Piece Checksum(int block) { return {Piece::kChecksum, block}; }
constexpr Piece Block(int block, std::size_t bytes = kBlockSize) { return {Piece::kBlock, block, bytes}; }

constexpr std::size_t kHalf = kBlockSize / 2;
constexpr std::size_t kHalfAndChunk = kHalf + kChunkSize;  // the chunk under way is finished
const std::vector<Piece> kWholeImage = {kStartWord, kBlockCount, Checksum(0), Block(0), Checksum(1), Block(1)};
const std::vector<Piece> kHalfBlockAndChunk = {kStartWord, kBlockCount, Checksum(0), Block(0, kHalfAndChunk)};

struct OrderCase {
  const char* name;
  std::vector<Event> events;
  EndReason window;       // every word read until the outcome is asked for
  EndReason commandLine;  // read up to the finished stage (ReadUntilEnd)
  std::int64_t bytesSent;
  std::vector<Piece> wire;
};

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

constexpr std::int64_t kImageBytes = 2 * kBlockSize;

const OrderCase kCases[] = {
    {"WholeUpdate", {}, EndReason::kSuccess, EndReason::kSuccess, kImageBytes, kWholeImage},
    // Before "START OK": nothing of the image goes out.
    {"ErrorForStartOk", {Say(Point::kStart, 0, kError)}, EndReason::kBootloaderError, EndReason::kBootloaderError, 0,
     {kStartWord}},
    {"SuccessForStartOk", {Say(Point::kStart, 0, kSuccess)}, EndReason::kEarlySuccess, EndReason::kEarlySuccess, 0,
     {kStartWord}},
    {"HangUpForStartOk", {HangUp(Point::kStart, 0)}, EndReason::kLinkLost, EndReason::kLinkLost, 0, {kStartWord}},
    {"CtrlCForStartOk", {CtrlC(Point::kStart, 0)}, EndReason::kInterrupted, EndReason::kInterrupted, 0, {kStartWord}},
    {"SilenceForStartOk", {FallSilent(Point::kStart, 0)}, EndReason::kSilence, EndReason::kSilence, 0, {kStartWord}},
    // A request after the end gets no answer: no block count follows.
    {"ErrorThenStartOk", {Say(Point::kStart, 0, kError), Say(Point::kStart, 0, kStartOk)}, EndReason::kBootloaderError,
     EndReason::kBootloaderError, 0, {kStartWord}},
    {"CtrlCThenStartOk", {CtrlC(Point::kStart, 0), Say(Point::kStart, 0, kStartOk)}, EndReason::kInterrupted,
     EndReason::kInterrupted, 0, {kStartWord}},
    {"SuccessThenStartOk", {Say(Point::kStart, 0, kSuccess), Say(Point::kStart, 0, kStartOk)},
     EndReason::kEarlySuccess, EndReason::kEarlySuccess, 0, {kStartWord}},
    // Between the block count and the first block.
    {"ErrorForLoadCrc", {Say(Point::kCount, 0, kError)}, EndReason::kBootloaderError, EndReason::kBootloaderError, 0,
     {kStartWord, kBlockCount}},
    {"HangUpForLoadData", {HangUp(Point::kChecksum, 0)}, EndReason::kLinkLost, EndReason::kLinkLost, 0,
     {kStartWord, kBlockCount, Checksum(0)}},
    {"SilenceForLoadCrc", {FallSilent(Point::kCount, 0)}, EndReason::kSilence, EndReason::kSilence, 0,
     {kStartWord, kBlockCount}},
    // Halfway through the first block: the chunk under way is finished, nothing after it goes out;
    // a hang-up fails that chunk's write.
    {"ErrorMidBlock", {Say(Point::kHalfBlock, 0, kError)}, EndReason::kBootloaderError, EndReason::kBootloaderError,
     kHalfAndChunk, kHalfBlockAndChunk},
    {"SuccessMidBlock", {Say(Point::kHalfBlock, 0, kSuccess)}, EndReason::kEarlySuccess, EndReason::kEarlySuccess,
     kHalfAndChunk, kHalfBlockAndChunk},
    {"CtrlCMidBlock", {CtrlC(Point::kHalfBlock, 0)}, EndReason::kInterrupted, EndReason::kInterrupted, kHalfAndChunk,
     kHalfBlockAndChunk},
    {"HangUpMidBlock", {HangUp(Point::kHalfBlock, 0)}, EndReason::kLinkLost, EndReason::kLinkLost, kHalf,
     {kStartWord, kBlockCount, Checksum(0), Block(0, kHalf)}},
    {"ErrorThenCtrlCMidBlock", {Say(Point::kHalfBlock, 0, kError), CtrlC(Point::kHalfBlock, 0)},
     EndReason::kBootloaderError, EndReason::kBootloaderError, kHalfAndChunk, kHalfBlockAndChunk},
    // A repeated "START OK" mid-block starts the transfer again, from the first block, counted afresh.
    {"StartOkMidBlock", {Say(Point::kHalfBlock, 0, kStartOk)}, EndReason::kSuccess, EndReason::kSuccess, kImageBytes,
     {kStartWord, kBlockCount, Checksum(0), Block(0, kHalfAndChunk), kBlockCount, Checksum(0), Block(0), Checksum(1),
      Block(1)}},
    {"StartOkAfterFirstBlock", {Say(Point::kBlock, 0, kStartOk)}, EndReason::kSuccess, EndReason::kSuccess,
     kImageBytes,
     {kStartWord, kBlockCount, Checksum(0), Block(0), kBlockCount, Checksum(0), Block(0), Checksum(1), Block(1)}},
    // After the whole image: once "ERROR" has come the update has failed, whatever follows; only the
    // window still reads what follows "SUCCESSFUL UPDATE".
    {"ErrorAfterImage", {Say(Point::kBlock, 1, kError)}, EndReason::kBootloaderError, EndReason::kBootloaderError,
     kImageBytes, kWholeImage},
    {"ErrorThenSuccess", {Say(Point::kBlock, 1, kError), Say(Point::kBlock, 1, kSuccess)},
     EndReason::kBootloaderError, EndReason::kBootloaderError, kImageBytes, kWholeImage},
    {"SuccessThenError", {Say(Point::kBlock, 1, kSuccess), Say(Point::kBlock, 1, kError)},
     EndReason::kBootloaderError, EndReason::kSuccess, kImageBytes, kWholeImage},
    {"SuccessThenCtrlC", {Say(Point::kBlock, 1, kSuccess), CtrlC(Point::kBlock, 1)}, EndReason::kSuccess,
     EndReason::kSuccess, kImageBytes, kWholeImage},
    {"CtrlCThenSuccess", {CtrlC(Point::kBlock, 1), Say(Point::kBlock, 1, kSuccess)}, EndReason::kInterrupted,
     EndReason::kInterrupted, kImageBytes, kWholeImage},
    {"SuccessThenHangUp", {Say(Point::kBlock, 1, kSuccess), HangUp(Point::kBlock, 1)}, EndReason::kSuccess,
     EndReason::kSuccess, kImageBytes, kWholeImage},
    {"HangUpAfterImage", {HangUp(Point::kBlock, 1)}, EndReason::kLinkLost, EndReason::kLinkLost, kImageBytes,
     kWholeImage},
    {"SuccessThenStartOkAfterImage", {Say(Point::kBlock, 1, kSuccess), Say(Point::kBlock, 1, kStartOk)},
     EndReason::kSuccess, EndReason::kSuccess, kImageBytes, kWholeImage},
};

// Reads as the window does: each word as it comes, routed to the bound update, the watchdog once a
// second, and the outcome asked for once the instrument has said everything and the worker is gone.
UpdateOutcome ReadAsTheWindow(InstrumentUpdate& update, MemoryLink& link, TestClock& clock) {
  using namespace std::chrono_literals;
  std::string tail;
  auto nextWatch = clock.Now() + 1s;
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < limit) {
    if (update.Stage() == kStageFinished && !update.WorkerRunning() && link.Quiet()) break;
    const int waiting = link.WaitForInput(0.01);
    if (waiting == 1) {
      const ReceivedText received = ReceiveMessage(link, tail, clock);
      if (received.message != BootMessage::kNone || !received.text.empty()) {
        update.OnMessage(received.message, received.text);
      }
    } else if (waiting < 0) {
      clock.SleepFor(0.2);
    }
    if (clock.Now() >= nextWatch) {
      update.Watch();
      nextWatch = clock.Now() + 1s;
    }
  }
  EXPECT_EQ(update.Stage(), kStageFinished) << "the update did not end";
  update.EndWorker();
  return update.Decide();
}

// One update of `firmware` against an in-memory instrument that does `events`.
struct MemoryUpdate {
  MemoryUpdate(const std::vector<Event>& events)
      : instrument(
            link, events,
            [this] {
              interrupted = true;
              update.Interrupt();
            },
            [this] { return !update.TransferActive(); }) {
    update.Bind(std::shared_ptr<Link>(&link, [](Link*) {}));
  }

  TestClock clock;
  MemoryLink link{clock};
  RecordingEvents events;
  InstrumentUpdate update{events, clock};
  std::atomic<bool> interrupted{false};
  MemoryInstrument instrument;
};

class MessageOrderTest : public ::testing::TestWithParam<OrderCase> {
 protected:
  void SetUp() override {
    firmware_ = WriteFirmware(dir_ / "firmware.bin", 40000);  // 2 blocks
    image_ = ReadFile(firmware_);
    image_.resize(2 * kBlockSize, '\xFF');
  }
  std::string Expected(const std::vector<Piece>& pieces) const {
    std::string wire;
    for (const Piece& piece : pieces) {
      const std::string block = image_.substr(piece.block * kBlockSize, kBlockSize);
      switch (piece.kind) {
        case Piece::kStart: wire += "START"; break;
        case Piece::kCount: wire += Hex8(2); break;
        case Piece::kChecksum:
          wire += Hex8(SommeBloc(reinterpret_cast<const std::uint8_t*>(block.data()), kBlockSize));
          break;
        case Piece::kBlock: wire += block.substr(0, piece.bytes); break;
      }
    }
    return wire;
  }
  // Runs the case, read one way or the other, and checks everything but the reason.
  UpdateOutcome Run(bool asTheCommandLine) {
    const OrderCase& c = GetParam();
    MemoryUpdate run(c.events);
    EXPECT_EQ(run.update.VerifierFichier(firmware_), 0);
    UpdateOutcome outcome;
    if (!run.update.Begin([&run] { return run.interrupted.load(); })) {
      ADD_FAILURE() << "START did not go out";
      return outcome;
    }
    if (asTheCommandLine) {
      std::string tail;
      outcome = ReadUntilEnd(run.update, tail, [&run] { return run.interrupted.load(); });
    } else {
      outcome = ReadAsTheWindow(run.update, run.link, run.clock);
    }
    EXPECT_FALSE(run.link.HoldTimedOut()) << "the loader never reacted to a word said during a block";
    EXPECT_EQ(outcome.success, outcome.reason == EndReason::kSuccess);
    EXPECT_EQ(run.update.BytesSent(), c.bytesSent);
    const std::string wire = run.link.Wire(), expected = Expected(c.wire);
    EXPECT_EQ(wire.size(), expected.size());
    const auto differ = std::mismatch(wire.begin(), wire.end(), expected.begin(), expected.end()).first;
    EXPECT_TRUE(wire == expected) << "the wire differs from byte " << differ - wire.begin();
    // The watchdog says why it ended an update; the bootloader's words and Ctrl+C need no telling.
    const bool watchdog = outcome.reason == EndReason::kLinkLost || outcome.reason == EndReason::kSilence;
    EXPECT_EQ(run.events.Copy().ended, watchdog ? std::vector{outcome.reason} : std::vector<EndReason>{});
    return outcome;
  }

  ScratchDir dir_;
  std::string firmware_, image_;
};

TEST_P(MessageOrderTest, ReadAsTheWindowReads) { EXPECT_EQ(Run(false).reason, GetParam().window); }

TEST_P(MessageOrderTest, ReadAsTheCommandLineReads) { EXPECT_EQ(Run(true).reason, GetParam().commandLine); }

INSTANTIATE_TEST_SUITE_P(Orders, MessageOrderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// On the test's clock the pacing is exact: "START" 0.1 s after Begin, each block 0.1 s after its
// "LOAD DATA", each chunk's write its time on the line plus 0.05 s after the one before.
TEST(MemoryPacing, TheProtocolsPausesHoldOnTheClock) {
  ScratchDir dir;
  const std::string firmware = WriteFirmware(dir / "firmware.bin", 40000);
  MemoryUpdate run({});
  ASSERT_EQ(run.update.VerifierFichier(firmware), 0);
  ASSERT_TRUE(run.update.Begin());
  std::string tail;
  ASSERT_EQ(ReadUntilEnd(run.update, tail, [] { return false; }).reason, EndReason::kSuccess);

  const std::vector<MemoryLink::WriteRecord> writes = run.link.Writes();
  // START, the block count, then per block its checksum and 128 chunks.
  ASSERT_EQ(writes.size(), 2u + 2u * (1 + kChunksPerBlock));
  EXPECT_GE(writes[0].at, kBeforeStartSeconds);
  constexpr double kTolerance = 1e-6;
  for (int block = 0; block < 2; ++block) {
    SCOPED_TRACE(block);
    const std::size_t checksum = 2 + block * (1 + kChunksPerBlock);
    EXPECT_EQ(writes[checksum].bytes, 8u);
    // The checksum, then "LOAD DATA" read (at least its 0.05 s), then 0.1 s before the block.
    EXPECT_GE(writes[checksum + 1].at - writes[checksum].at, kRestOfLineSeconds + kBeforeBlockSeconds - kTolerance);
    for (int chunk = 1; chunk < kChunksPerBlock; ++chunk) {
      EXPECT_EQ(writes[checksum + 1 + chunk].bytes, static_cast<std::size_t>(kChunkSize));
      EXPECT_GE(writes[checksum + 1 + chunk].at - writes[checksum + chunk].at, kChunkPeriodSeconds - kTolerance);
    }
  }
}

}  // namespace

// Line reception over a real pseudo-terminal: framing, recognition, and the reactions it calls.
#include "gui/reception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "core/line_reception.h"
#include "core/serial_link.h"
#include "gui/loaderQelt5.h"
#include "gui/loader_state.h"
#include "loader_harness.h"
#include "platform/panels.h"
#include "platform/serial.h"
#include "pty_pair.h"

namespace {

// A banner also says which model it is; no other message names one.
TEST(RecognizeMessage, FirstPatternInFixedOrderIgnoringCase) {
  struct Case {
    std::string text;
    BootMessage expected;
    BootloaderVariant model;
  } cases[] = {
      {"Qelt5 Bootloader v1.07\r", BootMessage::kBanner, kVariantBase},
      {"QELT5 BOOTLOADER V1.2\r", BootMessage::kBanner, kVariantBase},
      {"Qelt5-B Bootloader v1.00\r", BootMessage::kBanner, kVariantB},
      {"qelt5-b bootloader V2\r", BootMessage::kBanner, kVariantB},
      {"Qelt5-B Bootloader v1.00\rQelt5 Bootloader v1.07\r", BootMessage::kBanner, kVariantBase},
      {"START OK\rQelt5-B Bootloader v1.00\r", BootMessage::kBanner, kVariantB},
      {"START OK\r", BootMessage::kStartOk, 0},
      {"xx load data\r", BootMessage::kLoadData, 0},
      {"LOAD CRC ERROR\r", BootMessage::kLoadCrc, 0},
      {"ERROR LOAD DATA\r", BootMessage::kLoadData, 0},
      {"Successful Update\r", BootMessage::kSuccess, 0},
      {"error\r", BootMessage::kError, 0},
      {"LOAD DAT A\r", BootMessage::kNone, 0},
      {"Qelt5 Bootloader 1.0\r", BootMessage::kNone, 0},
  };
  for (const Case& c : cases) {
    const Recognition found = RecognizeMessage(c.text);
    EXPECT_EQ(found.message, c.expected) << c.text;
    EXPECT_EQ(found.model, c.model) << c.text;
  }
}

// What a banner read holds besides the banner: in the same order, a banner never counts.
TEST(MessageBesideBanner, TheFirstOtherPatternInFixedOrder) {
  const struct {
    std::string text;
    BootMessage expected;
  } cases[] = {
      {"Qelt5 Bootloader v1.07\r", BootMessage::kNone},
      {"Qelt5 Bootloader v1.07\rQelt5-B Bootloader v1.00\r", BootMessage::kNone},
      {"Qelt5 Bootloader v1.07\rSTART OK\rQelt5 Bootloader v1.07\r", BootMessage::kStartOk},
      {"start ok\rQelt5-B Bootloader v1.00\r", BootMessage::kStartOk},
      {"Qelt5 Bootloader v1.07\rLOAD CRC\rERROR\r", BootMessage::kLoadCrc},
      {"Qelt5 Bootloader v1.07\rERROR\r", BootMessage::kError},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageBesideBanner(c.text), c.expected) << c.text;
}

// The port is open and bound, as during an update, but Reception is called by the test.
// Port 9 is another instrument's, open and listening beside it.
class ReceptionTest : public LoaderTest {
 protected:
  static constexpr int kPort = 6;
  static constexpr int kOtherPort = 9;
  void SetUp() override {
    LoaderTest::SetUp();
    ASSERT_TRUE(pty_.ok() && other_.ok());
    UsePorts({{kPort, pty_.slavePath()}, {kOtherPort, other_.slavePath()}});
    ASSERT_EQ(OpenComConfig(kPort, "", 38400, 0, 8, 1, 512, -1), 0);
    ASSERT_EQ(OpenComConfig(kOtherPort, "", 38400, 0, 8, 1, 512, -1), 0);
    state.session.Bind(kPort, pty_.slavePath(), ReceivedText{});
  }
  // Whatever the test left bound (closing a port twice does nothing).
  void TearDown() override {
    CloseCom(kOtherPort);
    CloseCom(kPort);
    LoaderTest::TearDown();
  }
  // The device on `port` sends `bytes`; Reception runs once once they have arrived.
  void Receive(std::string_view bytes, int port = kPort) {
    ASSERT_TRUE((port == kPort ? pty_ : other_).WriteMaster(bytes));
    ASSERT_TRUE(WaitUntil([&] { return GetInQLen(port) >= static_cast<int>(std::min<size_t>(bytes.size(), 500)); }, 5000));
    Reception(port, kComEventRxChar, nullptr);
  }
  PtyPair pty_, other_;
};

TEST_F(ReceptionTest, FramingCases) {
  Receive("OK\r");  // too short: neither acted on nor logged
  EXPECT_EQ(Log(), "");

  // "LOAD DATA" is answered by the block counter in the log, then the words themselves.
  Receive("load data\r");
  EXPECT_EQ(Log(), "0 - load data\n");

  Receive(std::string("LO\0AD DATA\r", 11));
  EXPECT_NE(Log().find("0 - LOAD DATA"), std::string::npos) << Log();
  EXPECT_EQ(Log().find('\0'), std::string::npos);

  // Both words, once the update has begun: only "LOAD CRC" is acted on, all of it is logged.
  state.update.Begin();
  Receive("LOAD CRC ERROR\r");
  EXPECT_TRUE(state.update.TransferActive());
  EXPECT_EQ(state.update.Stage(), kStageProgramming);
  EXPECT_NE(Log().find("1 - LOAD CRC ERROR"), std::string::npos) << Log();
  state.update.EndTransfer();

  // Words from a port that is not the bootloader's are never acted on, nor shown once a
  // bootloader is bound; before that, they are shown.
  Receive("ERROR from elsewhere\r", kOtherPort);
  EXPECT_NE(state.update.Stage(), kStageFinished);
  EXPECT_EQ(Log().find("ERROR from elsewhere"), std::string::npos) << Log();
  state.session.Release();
  Receive("ERROR before any binding\r", kOtherPort);
  EXPECT_NE(state.update.Stage(), kStageFinished);
  EXPECT_NE(Log().find("ERROR before any binding"), std::string::npos) << Log();
}

// A banner read from the bound port acts on the message beside it only once "START" went out;
// the read is logged once, before what the reaction adds.
TEST_F(ReceptionTest, AMessageBesideARepeatedBannerCountsOnlyAfterStart) {
  const std::string read = "Qelt5 Bootloader v1.07\rLOAD CRC\r";
  Receive(read);
  EXPECT_EQ(state.update.BlockCounter(), 0);
  EXPECT_EQ(Log(), "Qelt5 Bootloader v1.07\n  LOAD CRC\n");

  state.update.Begin();
  const std::string before = Log();
  Receive(read);
  EXPECT_EQ(state.update.BlockCounter(), 1);
  EXPECT_EQ(state.update.Stage(), kStageProgramming);
  EXPECT_EQ(Log(), before + "Qelt5 Bootloader v1.07\n  LOAD CRC\n1 - ");
  // The same read from another port changes nothing, and is not shown.
  Receive(read, kOtherPort);
  EXPECT_EQ(state.update.BlockCounter(), 1);
  EXPECT_EQ(Log(), before + "Qelt5 Bootloader v1.07\n  LOAD CRC\n1 - ");
  EXPECT_EQ(state.session.Port(), kPort);
  state.update.EndTransfer();
}

TEST_F(ReceptionTest, ABurstIsTakenFiveHundredCharactersAtATime) {
  const std::string burst = std::string(600, 'x') + "\xe9\r";
  Receive(burst);
  EXPECT_EQ(GetInQLen(kPort), 102);
  const std::string log = Log();
  EXPECT_EQ(log, std::string(500, 'x'));
  Reception(kPort, kComEventRxChar, nullptr);
  // Received bytes are shown as Latin-1: 0xE9 is "é".
  EXPECT_EQ(Log(), std::string(600, 'x') + "\xc3\xa9\n");
}

// A read stops at 500 bytes whatever it has cut: a message cut there is still recognised, once,
// from the end of that read and the start of the next, and the log shows every byte once. Only a
// cut read that found no message leaves anything for the next.
TEST_F(ReceptionTest, AMessageCutByTheCapIsRecognisedOnce) {
  const std::string noise(497, '.');
  Receive(noise + "LOAD CRC\r");
  EXPECT_EQ(state.update.BlockCounter(), 0);
  Reception(kPort, kComEventRxChar, nullptr);  // the rest: "D CRC"
  EXPECT_EQ(state.update.BlockCounter(), 1);
  EXPECT_EQ(state.update.Stage(), kStageProgramming);
  const std::string log = noise + "LOA" + "1 - D CRC\n";
  EXPECT_EQ(Log(), log);

  // A read below the cap, or a cut read that found its message, leaves nothing: a short text
  // after either is framed alone and ignored.
  Receive("OK\r");
  EXPECT_EQ(Log(), log);
  const std::string found = std::string(480, '.') + "LOAD DATA\r" + std::string(10, '.');
  Receive(found + "OK\r");
  Reception(kPort, kComEventRxChar, nullptr);  // the rest: "OK"
  // What follows the line break inside a read is indented, as all received continuations are.
  EXPECT_EQ(Log(), log + "1 - " + std::string(480, '.') + "LOAD DATA\n  " + std::string(10, '.'));
  EXPECT_EQ(state.update.BlockCounter(), 1);
}

TEST_F(ReceptionTest, AFloodOfNulBytesIsReadFiveHundredBytesPerCall) {
  // A device on another line rate floods NUL bytes: each call reads at most 500 of them, so the
  // panel thread gets its turn between calls however long the stream lasts.
  constexpr int kFlood = 20000;
  std::atomic<bool> written{false};
  std::thread device([&] {
    EXPECT_TRUE(pty_.WriteMaster(std::string(kFlood, '\0')));
    written = true;
  });
  int calls = 0;
  while (calls < 1000 && WaitUntil([&] { return GetInQLen(kPort) > 0 || written; }) && GetInQLen(kPort) > 0) {
    Reception(kPort, kComEventRxChar, nullptr);
    ++calls;
  }
  device.join();
  EXPECT_GE(calls, kFlood / kReceiveCapacity);
  EXPECT_EQ(Log(), "");
  // What follows the flood is read and recognised as before.
  Receive("LOAD DATA\r");
  EXPECT_EQ(Log(), "0 - LOAD DATA\n");
}

TEST(ReceivedTextForLog, ALineBreakInsideReceivedTextIndentsWhatFollows) {
  struct Case {
    std::string received, shown;
  } cases[] = {
      {"LOAD CRC\r", "LOAD CRC\r"},
      {"Qelt5 Bootloader v1.07\r\nOperation successful ...\r\n",
       "Qelt5 Bootloader v1.07\r\n  Operation successful ...\r\n"},
      {"\nSTART : \rx", "\n  START : \r  x"},
      {"a\r\r\n\nb", "a\r\r\n\n  b"},
      {"caf\xe9\r\xe9t\xe9", "caf\xc3\xa9\r  \xc3\xa9t\xc3\xa9"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReceivedTextForLog(c.received), c.shown) << c.received;
}

// The lines of `log`, as the text box holds them.
std::vector<std::string> LinesOf(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = log.find('\n', from)) != std::string::npos; from = end + 1) {
    lines.push_back(log.substr(from, end - from));
  }
  lines.push_back(log.substr(from));
  return lines;
}

// A device cannot put the loader's own success line in the window's log: not inside its banner,
// while the popup says the firmware file is missing, and not from another port once an
// instrument is bound.
class ForgedLines : public LoaderTest {
 protected:
  ::testing::AssertionResult NoLineReads(const std::string& line) {
    for (const std::string& shown : LinesOf(Log())) {
      if (shown == line) return ::testing::AssertionFailure() << "the log has the line '" << line << "':\n" << Log();
    }
    return ::testing::AssertionSuccess();
  }
  // The device says `text` until `heard` is true: the scan flushes a port's input once it has
  // opened it, so the first words may be thrown away.
  ::testing::AssertionResult SayUntil(PtyPair& device, const std::string& text, const std::function<bool()>& heard) {
    for (int tries = 0; tries < 20; ++tries) {
      if (!device.WriteMaster(text)) return ::testing::AssertionFailure() << "cannot write";
      if (WaitUntil(heard, 1000)) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "never heard:\n" << Log();
  }
  PtyPair instrument_, other_;
};

TEST_F(ForgedLines, ABannerCannotAddTheLoadersSuccessLine) {
  ASSERT_TRUE(instrument_.ok());
  UsePorts({{5, instrument_.slavePath()}});
  PressStart();
  ASSERT_TRUE(SayUntil(instrument_, "Qelt5 Bootloader v1.07\r\nOperation successful ...\r\n",
                       [&] { return popups_.count() >= 1; }));
  EXPECT_EQ(popups_.messages()[0].text, "Fichier introuvable.");
  EXPECT_TRUE(NoLineReads("Operation successful ..."));
  // The device's words are all there, as they came.
  EXPECT_NE(Log().find("Qelt5 Bootloader v1.07\n  Operation successful ...\n"), std::string::npos) << Log();
}

// While the B model's pack chooser is up, the scan still listens on every port.
TEST_F(ForgedLines, AnotherPortIsNotLoggedOnceAnInstrumentIsBound) {
  ASSERT_TRUE(instrument_.ok() && other_.ok());
  UsePorts({{5, instrument_.slavePath()}, {7, other_.slavePath()}});
  PressStart();
  ASSERT_TRUE(SayUntil(instrument_, "Qelt5-B Bootloader v1.00\r", [] { return state.packPanel > 0; }));
  ASSERT_EQ(state.session.Port(), 5);
  ASSERT_GE(GetInQLen(7), 0) << "the scan closed port 7";
  const std::string before = Log();
  for (const char* said : {"Operation successful ...\r", "Qelt5 Bootloader v1.07\r", "ERROR\r"}) {
    ASSERT_TRUE(other_.WriteMaster(said));
    ASSERT_TRUE(WaitUntil([] { return GetInQLen(7) == 0; })) << "port 7 was not read";
  }
  WaitUntil([] { return false; }, 200);  // the last read's reaction, had it any
  EXPECT_EQ(Log(), before);
  EXPECT_TRUE(NoLineReads("Operation successful ..."));
  EXPECT_EQ(state.session.Model(), kVariantB);
  EXPECT_EQ(state.session.Port(), 5);
}

}  // namespace

// The port scan and the start and end of an update, with the far ends of the cables played by
// the test through pseudo-terminals.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <array>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "core/line_reception.h"
#include "core/serial_link.h"
#include "gate.h"
#include "gui/firmware_choice.h"
#include "gui/loader_main.h"
#include "gui/loaderQelt5.h"
#include "gui/loader_state.h"
#include "gui/port_scan.h"
#include "gui_support.h"
#include "loader_harness.h"
#include "platform/panels.h"
#include "platform/serial.h"
#include "pty_pair.h"
#include "scoped_locale.h"

namespace {

class ScanTest : public LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    for (auto& pty : ptys_) ASSERT_TRUE(pty.ok());
    UsePorts({{1, ptys_[0].slavePath()}, {3, ptys_[1].slavePath()}, {7, ptys_[2].slavePath()}});
  }
  static bool IsOpen(int port) { return GetInQLen(port) >= 0; }
  // The instrument on port 7 says its banner and the loader answers "START".
  void BindBaseModelOnPort7() {
    MakeFirmware(kBaseFirmwareFile, 1000);
    PressStart();
    ASSERT_TRUE(ptys_[2].WriteMaster("Qelt5 Bootloader v1.07\r"));
    ASSERT_TRUE(WaitUntil([] { return state.session.Port() == 7; })) << Log();
    EXPECT_EQ(ptys_[2].ReadMaster(5), "START");
  }
  // ... then "START OK": the loader answers the block count and its worker waits for "LOAD DATA".
  void StartTransfer(const char* blockCount = "00000001") {
    ASSERT_TRUE(ptys_[2].WriteMaster("START OK\r"));
    ASSERT_TRUE(WaitUntil([] { return state.update.WorkerRunning(); }));
    EXPECT_EQ(ptys_[2].ReadMaster(8), blockCount);
  }
  // The instrument asks for the first block and then reads nothing: the pty takes a few kilobytes
  // and the worker's next write waits.
  void AskForABlockThatStalls() {
    ASSERT_TRUE(ptys_[2].WriteMaster("LOAD CRC\r"));
    ASSERT_TRUE(WaitUntil([] { return state.update.BlockCounter() == 1; }));
    EXPECT_EQ(ptys_[2].ReadMaster(8).size(), 8u);
    ASSERT_TRUE(ptys_[2].WriteMaster("LOAD DATA\r"));
    ASSERT_TRUE(WaitUntil([&] { return Log().find("LOAD DATA") != std::string::npos; }));
    QTest::qWait(300);
  }
  std::array<PtyPair, 3> ptys_;  // ports 1, 3 and 7
};

TEST_F(ScanTest, ExactlyTheExistingPortsListenUntilThePopupCloses) {
  state.languageIndex = 1;
  PressStart();
  for (int port = 1; port <= 99; ++port) {
    const bool exists = port == 1 || port == 3 || port == 7;
    EXPECT_EQ(state.ports.Result(port) == 0, exists) << port;
    EXPECT_EQ(IsOpen(port), exists) << port;
  }
  ASSERT_GT(state.helpPanel, 0);
  std::string instructions;
  GetCtrlVal(state.helpPanel, HELP_TEXT, &instructions);
  EXPECT_EQ(instructions.rfind("- Connect USB cable between QELT5 and PC.", 0), 0u) << instructions;

  Sortir(state.helpPanel, EVENT_CLOSE, nullptr, 0, 0);
  EXPECT_EQ(state.helpPanel, 0);
  for (int port : {1, 3, 7}) EXPECT_FALSE(IsOpen(port)) << port;
  EXPECT_TRUE(Idle());
}

TEST_F(ScanTest, TheBannerBindsItsPortAndTheOthersAreReleased) {
  state.languageIndex = 1;
  BindBaseModelOnPort7();
  EXPECT_EQ(Label(state.mainPanel, MAIN_BOOT_LED), "Boot : On - COM7 detected");
  EXPECT_EQ(CtrlInt(state.mainPanel, MAIN_BOOT_LED), 1);
  EXPECT_FALSE(IsOpen(1));
  EXPECT_FALSE(IsOpen(3));
  EXPECT_TRUE(IsOpen(7));
  EXPECT_EQ(state.helpPanel, 0);
  EXPECT_EQ(Attribute(state.mainPanel, MAIN_SEARCH, ATTR_DIMMED), 1);
  EXPECT_EQ(Attribute(state.mainPanel, MAIN_TIMER, ATTR_ENABLED), 1);
  EXPECT_EQ(Label(state.mainPanel, MAIN_KBYTES), "/ 32.0 Ko");
  EXPECT_TRUE(InOrder(Log(), {"Qelt5 Bootloader v1.07", "START : "}));

  // Stop between "START" and "START OK": no worker yet; the port is closed, the panel idle.
  Press(state.mainPanel, MAIN_STOP);
  EXPECT_TRUE(Idle());
  EXPECT_FALSE(IsOpen(7));
  EXPECT_EQ(Label(state.mainPanel, MAIN_BOOT_LED), "Boot : Off");
  EXPECT_EQ(Attribute(state.mainPanel, MAIN_ACTIVITY, ATTR_VISIBLE), 0);
}

// Port 3's driver hangs in its open (a sleeping USB device, a Bluetooth port whose device is away):
// meanwhile the window answers, ports 1 and 7 listen, and a banner on port 7 is answered and Stop
// ends its update, or the instructions close at once. Port 3 is closed as its open returns, and
// never listens.
TEST_F(ScanTest, APortWhoseOpenHangsHoldsUpNeitherTheWindowNorTheOtherPorts) {
  MakeFirmware(kBaseFirmwareFile, 1000);
  for (const bool banner : {true, false}) {
    SCOPED_TRACE(banner ? "a banner on port 7, then Stop" : "the instructions closed");
    Gate gate;
    SetScanOpenForTests([&gate](int port, const std::string& device) {
      if (port == 3) gate.Pass();
      return OpenForListening(port, device);
    });
    Press(state.mainPanel, MAIN_SEARCH);
    ASSERT_GT(state.helpPanel, 0);
    ASSERT_TRUE(WaitUntil([] { return IsOpen(1) && state.ports.Result(1) == 0 && state.ports.Result(7) == 0; }));
    EXPECT_TRUE(state.ports.Opening(3));
    if (banner) {
      ASSERT_TRUE(ptys_[2].WriteMaster("Qelt5 Bootloader v1.07\r"));
      ASSERT_TRUE(WaitUntil([] { return state.session.Port() == 7; })) << Log();
      EXPECT_EQ(ptys_[2].ReadMaster(5), "START");
      Press(state.mainPanel, MAIN_STOP);
    } else {
      Sortir(state.helpPanel, EVENT_CLOSE, nullptr, 0, 0);  // Escape
    }
    EXPECT_EQ(state.helpPanel, 0);
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(IsOpen(1));
    EXPECT_FALSE(IsOpen(7));
    EXPECT_TRUE(state.ports.Opening(3)) << "the window waited for the hanging open";

    gate.Open();
    ASSERT_TRUE(WaitUntil([] { return !state.ports.Opening(); }));
    EXPECT_FALSE(IsOpen(3));
    SetScanOpenForTests({});
  }
}

// Qt gives the process the desktop's locale; where that writes a decimal comma, the window's
// numbers keep their point.
TEST_F(ScanTest, TheTitleAndTheKilobytesKeepTheirPointUnderADecimalCommaLocale) {
  for (const char* name : kDecimalCommaLocales) {
    SCOPED_TRACE(name);
    const ScopedLocale locale(name);
    ASSERT_TRUE(locale.ok()) << "no " << name << " locale on this machine: scripts/setup makes it";
    ShutDown();
    ASSERT_EQ(StartUp(), 0);
    DisplayPanel(state.mainPanel);
    std::string title;
    GetPanelAttribute(state.mainPanel, ATTR_TITLE, &title);
    EXPECT_EQ(title, "Loader QELT5 for ZQT6610/ZQT6611 version 1.07");
    BindBaseModelOnPort7();
    EXPECT_EQ(Label(state.mainPanel, MAIN_KBYTES), "/ 32.0 Ko");
    Press(state.mainPanel, MAIN_STOP);
  }
}

TEST_F(ScanTest, ABannerFromAnotherInstrumentNeitherBindsNorChangesTheModel) {
  MakeFirmware(kBaseFirmwareFile, 1000);
  MakeFirmware(kPackFirmwareFiles[1], 40000);  // German pack, two blocks
  PressStart();
  ASSERT_TRUE(ptys_[2].WriteMaster("Qelt5-B Bootloader v1.00\r"));
  ASSERT_TRUE(WaitUntil([] { return state.packPanel > 0; }));
  // A base-model instrument on port 3 speaks up while the operator chooses the pack: it is read,
  // and neither acted on nor shown among the bound instrument's words.
  ASSERT_TRUE(ptys_[1].WriteMaster("Qelt5 Bootloader v1.07\r"));
  ASSERT_TRUE(WaitUntil([] { return GetInQLen(3) == 0; })) << "port 3 was not read";
  WaitUntil([] { return false; }, 200);  // its reaction, had it any
  EXPECT_EQ(Log().find("Qelt5 Bootloader v1.07"), std::string::npos) << Log();
  EXPECT_EQ(state.session.Model(), kVariantB);
  EXPECT_EQ(state.session.Port(), 7);

  // The B instrument on port 7 receives the German pack it was chosen, and nothing reaches port 3.
  Press(state.packPanel, PACK_DE);
  Press(state.packPanel, PACK_OK);
  EXPECT_EQ(state.session.FirmwareName(), kPackFirmwareFiles[1]);
  EXPECT_EQ(ptys_[2].ReadMaster(5), "START");
  StartTransfer("00000002");
  EXPECT_FALSE(IsOpen(3));
  EXPECT_EQ(ptys_[1].DrainMaster(), "");
}

TEST_F(ScanTest, AScanThatFindsNothingNamesThePortsItWasRefused) {
  const std::string locked = WorkPath("ttyLOCKED");
  std::ofstream(locked).close();
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  UsePorts({{5, locked}});
  state.languageIndex = 1;
  // Root ignores file modes: scan as an ordinary account would.
  const uid_t account = geteuid();
  if (account == 0) {
    ASSERT_EQ(seteuid(65534), 0);
  }
  PressStart();
  if (account == 0) {
    ASSERT_EQ(seteuid(account), 0);
  }
  EXPECT_EQ(state.ports.Result(5), kComErrPermission);

  Sortir(state.helpPanel, EVENT_CLOSE, nullptr, 0, 0);
  EXPECT_EQ(Log(), "Permission denied on " + locked +
                       ": the package gives the user seated at this computer access to USB serial adapters; "
                       "for a remote session or a built-in port, your account needs the dialout group.\n");
}

// Another program holds ports 3 and 7 (port 98 and 99 of ours stand for it): tried at every look,
// and named in the operator's language when the scan ends without an instrument.
TEST_F(ScanTest, AScanThatFindsNothingNamesThePortsAnotherProgramHolds) {
  ASSERT_EQ(OpenComConfig(98, ptys_[1].slavePath().c_str(), 38400, kParityNone, 8, 1, 512, -1), 0);
  ASSERT_EQ(OpenComConfig(99, ptys_[2].slavePath().c_str(), 38400, kParityNone, 8, 1, 512, -1), 0);
  struct Case {
    int language;
    std::string log;
  };
  const Case cases[] = {
      {0, "Le port " + ptys_[1].slavePath() + " est utilisé par un autre programme : fermez ce programme, puis "
                                              "réessayez.\n"},
      {1, "Port " + ptys_[1].slavePath() + " is held by another program: close that program, then try again.\n"},
      {4, "La porta " + ptys_[1].slavePath() + " è occupata da un altro programma: chiudere quel programma e "
                                               "riprovare.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    state.languageIndex = c.language;
    PressStart();
    EXPECT_EQ(state.ports.Result(1), 0);
    EXPECT_EQ(state.ports.Result(3), kComErrBusy);
    EXPECT_EQ(state.ports.Result(7), kComErrBusy);
    Sortir(state.helpPanel, EVENT_CLOSE, nullptr, 0, 0);
    EXPECT_TRUE(InOrder(Log(), {c.log, ptys_[2].slavePath()}));
  }
  CloseCom(98);
  CloseCom(99);
}

TEST_F(ScanTest, StopWhileTheWorkerWaitsForData) {
  BindBaseModelOnPort7();
  StartTransfer();
  Transfert(state.mainPanel, MAIN_STOP, EVENT_COMMIT, nullptr, 0, 0);
  EXPECT_FALSE(state.update.HasWorker());
  EXPECT_FALSE(state.update.TransferActive());
  EXPECT_TRUE(Idle());
  EXPECT_FALSE(IsOpen(7));
}

TEST_F(ScanTest, AfterAnEarlySuccessNothingMoreIsSent) {
  BindBaseModelOnPort7();
  StartTransfer();
  // Success announced before any data: the worker ends at once instead of waiting for data, and
  // the request that follows gets no block.
  ASSERT_TRUE(ptys_[2].WriteMaster("SUCCESSFUL UPDATE\r"));
  ASSERT_TRUE(WaitUntil([] { return !state.update.WorkerRunning(); }));
  ASSERT_TRUE(ptys_[2].WriteMaster("LOAD DATA\r"));
  ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 30000)) << Log();
  EXPECT_EQ(popups_.count(), 1u);
  EXPECT_EQ(ptys_[2].DrainMaster(), "");
  EXPECT_EQ(state.update.BytesSent(), 0);

  PressStart();
  EXPECT_FALSE(state.update.HasWorker());
  EXPECT_GT(state.helpPanel, 0);
  EXPECT_EQ(Log(), "");  // the panel was cleared for the new scan
}

TEST_F(ScanTest, AnErrorThenASuccessWithinOneLookOfTheMonitorIsAFailure) {
  state.languageIndex = 1;
  BindBaseModelOnPort7();
  StartTransfer();
  ASSERT_TRUE(ptys_[2].WriteMaster("LOAD CRC\r"));
  ASSERT_TRUE(WaitUntil([] { return state.update.BlockCounter() == 1; }));
  EXPECT_EQ(ptys_[2].ReadMaster(8).size(), 8u);
  ASSERT_TRUE(ptys_[2].WriteMaster("LOAD DATA\r"));
  ASSERT_TRUE(WaitUntil([&] { return Log().find("LOAD DATA") != std::string::npos; }));
  EXPECT_EQ(ptys_[2].ReadMaster(kBlockSize).size(), kBlockSize);
  ASSERT_TRUE(WaitUntil([] { return !state.update.WorkerRunning(); }));
  ASSERT_EQ(state.update.BytesSent(), kBlockSize);  // the whole image

  // Both final words come between two looks of the monitor: it is held meanwhile.
  SetCtrlAttribute(state.mainPanel, MAIN_TIMER, ATTR_ENABLED, 0);
  ASSERT_TRUE(ptys_[2].WriteMaster("ERROR\r"));
  ASSERT_TRUE(WaitUntil([&] { return Log().find("ERROR") != std::string::npos; })) << Log();
  ASSERT_TRUE(ptys_[2].WriteMaster("SUCCESSFUL UPDATE\r"));
  ASSERT_TRUE(WaitUntil([&] { return Log().find("SUCCESSFUL UPDATE") != std::string::npos; })) << Log();
  SetCtrlAttribute(state.mainPanel, MAIN_TIMER, ATTR_ENABLED, 1);

  ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 30000)) << Log();
  EXPECT_EQ(Log().find("Operation successful"), std::string::npos) << Log();
  EXPECT_NE(Log().find("\nTransfer interrupted ...\n"), std::string::npos) << Log();
  ASSERT_EQ(popups_.count(), 1u);
  EXPECT_EQ(popups_.messages()[0].text, "Transfer error.\n.Repeat the operation.\n");
}

TEST_F(ScanTest, UnderTheFailurePopupTheInstrumentIsNoLongerAnswered) {
  state.languageIndex = 1;
  BindBaseModelOnPort7();
  StartTransfer();
  // While the operator reads the failure popup, the instrument asks for a checksum and reports
  // another error: neither is acted on.
  popups_.BeforeAnswer([&] {
    ASSERT_TRUE(ptys_[2].WriteMaster("LOAD CRC\r"));
    ASSERT_TRUE(ptys_[2].WriteMaster("ERROR\r"));
    ProcessEventsFor(1500);  // longer than a tick of the monitor
  });
  ASSERT_TRUE(ptys_[2].WriteMaster("ERROR\r"));
  ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 30000)) << Log();
  ProcessEventsFor(300);
  EXPECT_EQ(popups_.count(), 1u);
  EXPECT_EQ(ptys_[2].DrainMaster(), "");
  EXPECT_EQ(Log().find("1 - "), std::string::npos) << Log();
}

TEST_F(ScanTest, AChunkNotWrittenWholeEndsTheBlock) {
  BindBaseModelOnPort7();
  StartTransfer();
  AskForABlockThatStalls();
  // The stalled write gives up after its time-out with the chunk half written: the worker sends
  // nothing more of the block, and every byte the instrument got is counted.
  ASSERT_TRUE(WaitUntil([] { return !state.update.WorkerRunning(); }));
  EXPECT_EQ(state.update.BlockCursor(), 0u);
  const std::int64_t sent = state.update.BytesSent();
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, kBlockSize);
  EXPECT_EQ(static_cast<std::int64_t>(ptys_[2].DrainMaster().size()), sent);
}

TEST_F(ScanTest, StopDuringAStalledWriteDoesNotWaitForIt) {
  BindBaseModelOnPort7();
  StartTransfer();
  AskForABlockThatStalls();
  QElapsedTimer clock;
  clock.start();
  Press(state.mainPanel, MAIN_STOP);
  EXPECT_LT(clock.elapsed(), 5000);  // not the rest of the block, chunk by chunk
  EXPECT_FALSE(state.update.HasWorker());
  EXPECT_TRUE(Idle());
}

TEST_F(ScanTest, AWorkerEndedByStartCannotRepaintTheClearedPanel) {
  BindBaseModelOnPort7();
  StartTransfer();
  // The worker's last gauge and kilobyte writes come as Start ends it.
  AskForABlockThatStalls();

  Transfert(state.mainPanel, MAIN_SEARCH, EVENT_COMMIT, nullptr, 0, 0);
  ProcessEventsFor(300);
  EXPECT_FALSE(state.update.HasWorker());
  EXPECT_GT(state.update.BytesSent(), 0);
  double kbytes = -1;
  GetCtrlVal(state.mainPanel, MAIN_KBYTES, &kbytes);
  EXPECT_EQ(kbytes, 0.0);
  EXPECT_EQ(CtrlInt(state.mainPanel, MAIN_PROGRESS), 0);
  EXPECT_EQ(Label(state.mainPanel, MAIN_PROGRESS), "0 %");
}

}  // namespace

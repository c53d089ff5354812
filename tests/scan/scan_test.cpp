// The port scan and the start and end of an update, with the far ends of the cables played by
// the test through pseudo-terminals.
#include <gtest/gtest.h>

#include <QTest>
#include <array>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/loader_state.h"
#include "gui_support.h"
#include "image/firmware_image.h"
#include "loaderQelt5.h"
#include "loader_harness.h"
#include "platform/panels.h"
#include "platform/serial.h"
#include "pty_pair.h"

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
    ASSERT_TRUE(WaitUntil([] { return state.bootPort.load() == 7; })) << Log();
    EXPECT_EQ(ptys_[2].ReadMaster(5), "START");
  }
  // ... then "START OK": the loader answers the block count and its worker waits for "LOAD DATA".
  void StartTransfer() {
    ASSERT_TRUE(ptys_[2].WriteMaster("START OK\r"));
    ASSERT_TRUE(WaitUntil([] { return state.threadPool && state.threadPool->Running(); }));
    EXPECT_EQ(ptys_[2].ReadMaster(8), "00000001");
  }
  std::array<PtyPair, 3> ptys_;  // ports 1, 3 and 7
};

TEST_F(ScanTest, ExactlyTheExistingPortsListenUntilThePopupCloses) {
  state.languageIndex = 1;
  PressStart();
  for (int port = 1; port <= 99; ++port) {
    const bool exists = port == 1 || port == 3 || port == 7;
    EXPECT_EQ(state.portOpenResult[port] == 0, exists) << port;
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

TEST_F(ScanTest, TheFirstBannerWinsAndALaterOneOnlyChangesTheModel) {
  state.packChoice = 0;
  MakeFirmware(kBaseFirmwareFile, 1000);
  PressStart();
  ASSERT_TRUE(ptys_[2].WriteMaster("Qelt5-B Bootloader v1.00\r"));
  ASSERT_TRUE(WaitUntil([] { return state.packPanel > 0; }));
  ASSERT_TRUE(ptys_[1].WriteMaster("Qelt5 Bootloader v1.07\r"));
  ASSERT_TRUE(WaitUntil([] { return state.bootloaderVariant == kVariantBase; }));
  EXPECT_EQ(state.bootPort.load(), 7);

  // OK on the pack popup now sends the base-model file, to the first instrument.
  Press(state.packPanel, PACK_OK);
  EXPECT_EQ(state.firmwarePath, kBaseFirmwareFile);
  EXPECT_EQ(ptys_[2].ReadMaster(5), "START");
  EXPECT_FALSE(IsOpen(3));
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
  EXPECT_EQ(state.portOpenResult[5], kComErrPermission);

  Sortir(state.helpPanel, EVENT_CLOSE, nullptr, 0, 0);
  EXPECT_EQ(Log(), "Permission denied on " + locked +
                       ": your account needs access to serial devices (on Debian: the dialout group).\n");
}

TEST_F(ScanTest, StopWhileTheWorkerWaitsForData) {
  BindBaseModelOnPort7();
  StartTransfer();
  Transfert(state.mainPanel, MAIN_STOP, EVENT_COMMIT, nullptr, 0, 0);
  EXPECT_FALSE(state.threadPool);
  EXPECT_EQ(state.transferActive.load(), 0);
  EXPECT_TRUE(Idle());
  EXPECT_FALSE(IsOpen(7));
}

TEST_F(ScanTest, StartEndsTheWorkerLeftWaitingByAFailedUpdate) {
  const MessagePopupAnswerer& popups = popups_;
  BindBaseModelOnPort7();
  StartTransfer();
  // Success announced before any data: a failure, and the worker still waits at the gate.
  ASSERT_TRUE(ptys_[2].WriteMaster("SUCCESSFUL UPDATE\r"));
  ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 30000)) << Log();
  EXPECT_EQ(popups.count(), 1);
  EXPECT_TRUE(state.threadPool && state.threadPool->Running());

  PressStart();
  EXPECT_FALSE(state.threadPool);
  EXPECT_GT(state.helpPanel, 0);
  EXPECT_EQ(Log(), "");  // the panel was cleared for the new scan
}

}  // namespace

// The operator's story, end to end: Start, the instrument's banner, the update, the outcome.
// The real loader runs in this process with its real panels; the instrument is qelt5-bootsim.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "core/sha256.h"
#include "gui/firmware_choice.h"
#include "gui/loaderQelt5.h"
#include "gui/loader_state.h"
#include "gui_support.h"
#include "loader_harness.h"
#include "platform/panels.h"
#include "platform/serial.h"
#include "platform/sleep.h"

namespace {

constexpr std::size_t kThreeBlocks = 70000;  // 70000 / 32768 + 1 = 3 blocks
constexpr std::size_t kTwoBlocks = 40000;

class UpdateFlow : public LoaderTest {
 protected:
  // Starts a scan with the simulator as port `number` and waits until the update has ended.
  void RunUpdate(SimulatedInstrument& sim, int number = 4) {
    UsePorts({{number, sim.Port()}});
    PressStart();
    ASSERT_TRUE(WaitUntil([] { return state.session.Bound(); })) << Log();
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 30000)) << Log();
  }
  bool Succeeded() const {
    return Log().find("Operation successful ...") != std::string::npos &&
           CtrlInt(state.mainPanel, MAIN_PROGRESS) == 100 &&
           Attribute(state.mainPanel, MAIN_PROGRESS, ATTR_FILL_COLOR) == VAL_GREEN;
  }
};

TEST_F(UpdateFlow, BaseModelThreeBlocksSucceeds) {
  const std::string firmware = MakeFirmware(kBaseFirmwareFile, kThreeBlocks);
  // An erase long enough for the monitor to show it at one of its once-a-second looks, and
  // still far from the loader's silence limit (both scaled alike).
  const double scale = TimeScale();
  SetTimeScale(0.05);
  SimulatedInstrument sim({"--variant", "base", "--firmware", QString::fromStdString(firmware),
                           "--erase-time", "40", "--time-scale", "0.05"});
  const MessagePopupAnswerer& popups = popups_;
  UsePorts({{4, sim.Port()}});
  PressStart();
  ASSERT_TRUE(WaitUntil([&] { return CtrlInt(state.mainPanel, MAIN_ERASE_LED) == 1; }, 30000)) << Log();
  EXPECT_EQ(Attribute(state.mainPanel, MAIN_STOP, ATTR_DIMMED), 1);
  EXPECT_EQ(Attribute(state.mainPanel, MAIN_ACTIVITY, ATTR_VISIBLE), 1);
  ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 30000)) << Log();

  EXPECT_TRUE(Succeeded()) << Log();
  EXPECT_EQ(popups.count(), 0);
  EXPECT_TRUE(InOrder(Log(), {"Qelt5 Bootloader v", "START : ", "START OK", "Erasing FLASH ...\n",
                              "Number of blocks to transfer: 3\n", "1 - ", "LOAD CRC", "1 - ", "LOAD DATA",
                              "2 - ", "LOAD CRC", "2 - ", "LOAD DATA", "3 - ", "LOAD CRC", "3 - ",
                              "LOAD DATA", "SUCCESSFUL UPDATE", "Operation successful ...\n"}));
  EXPECT_NE(Log().find("File transfert ...\n"), std::string::npos);
  EXPECT_EQ(Label(state.mainPanel, MAIN_PROGRESS), "100 %");
  EXPECT_EQ(Label(state.mainPanel, MAIN_KBYTES), "/ 96.0 Ko");
  EXPECT_EQ(Label(state.mainPanel, MAIN_BOOT_LED), "Boot : Off");
  EXPECT_EQ(CtrlInt(state.mainPanel, MAIN_PROGRAM_LED), 0);
  EXPECT_EQ(Attribute(state.mainPanel, MAIN_ACTIVITY, ATTR_VISIBLE), 0);
  EXPECT_EQ(Attribute(state.mainPanel, MAIN_SEARCH, ATTR_DIMMED), 0);
  EXPECT_EQ(Attribute(state.mainPanel, MAIN_STOP, ATTR_DIMMED), 0);
  EXPECT_EQ(state.update.BytesSent(), 3 * 32768);
  EXPECT_EQ(state.update.Percent(), 100u);

  EXPECT_EQ(sim.WaitForExit(), 0) << sim.Output();
  const QJsonObject report = sim.Report();
  EXPECT_TRUE(report["image_matched"].toBool()) << sim.Output();
  EXPECT_EQ(report["block_count_announced"].toInt(), 3);
  SetTimeScale(scale);
}

struct SuccessCase {
  const char* name;
  std::size_t firmwareSize;
  QStringList options;
};
void PrintTo(const SuccessCase& success, std::ostream* out) { *out << success.name; }

class UpdateSuccesses : public UpdateFlow, public ::testing::WithParamInterface<SuccessCase> {};

// Image sizes from one block to sixteen, and an instrument that adds noise or repeats itself:
// the instrument always receives exactly the padded image.
TEST_P(UpdateSuccesses, TheInstrumentReceivesThePaddedImage) {
  const std::string firmware = MakeFirmware(kBaseFirmwareFile, GetParam().firmwareSize);
  QStringList arguments = {"--variant", "base", "--firmware", QString::fromStdString(firmware)};
  arguments << GetParam().options;
  SimulatedInstrument sim(arguments);
  RunUpdate(sim);
  EXPECT_TRUE(Succeeded()) << Log();
  EXPECT_EQ(popups_.count(), 0u);
  EXPECT_EQ(sim.WaitForExit(), 0) << sim.Output();
  const QJsonObject report = sim.Report();
  EXPECT_TRUE(report["image_matched"].toBool()) << sim.Output();
  EXPECT_EQ(report["block_count_announced"].toInt(), static_cast<int>(GetParam().firmwareSize / 32768 + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Images, UpdateSuccesses,
    ::testing::Values(SuccessCase{"OneBlock", 100, {}},
                      SuccessCase{"SixteenBlocksWithNoise", 16 * 32768 - 1, {"--noise", "all"}},
                      SuccessCase{"SecondStartOk", kThreeBlocks, {"--second-start-ok"}},
                      // Its banner again before and after "START OK", read with it in one go.
                      SuccessCase{"RepeatedBannerAroundStartOk", kTwoBlocks, {"--repeat-banner"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateFlow, AWriteThatTimesOutStopsTheTransferAtTheFirstBlock) {
  MakeFirmware(kBaseFirmwareFile, 4 * 32768 - 1);
  // The instrument stops reading during block 2: the loader's writes time out, the block is
  // short, and the transfer stops with the cursor back at the start.
  SimulatedInstrument sim({"--variant", "base", "--stall-after-blocks", "1"});
  RunUpdate(sim);
  ASSERT_TRUE(WaitUntil([] { return !state.update.WorkerRunning(); }));
  EXPECT_EQ(state.update.BlockCursor(), 0u);
  EXPECT_LT(state.update.BytesSent(), 2 * 32768);
  EXPECT_GE(state.update.BytesSent(), 32768);
  EXPECT_EQ(popups_.count(), 1u);
}

TEST_F(UpdateFlow, BModelSendsThePackChosenWithTheKeyboard) {
  const std::string german = MakeFirmware(kPackFirmwareFiles[1], kTwoBlocks);
  SimulatedInstrument sim({"--variant", "b", "--firmware", QString::fromStdString(german)});
  UsePorts({{2, sim.Port()}});
  PressStart();
  ASSERT_TRUE(WaitUntil([] { return state.packPanel > 0; })) << Log();
  EXPECT_EQ(Label(state.mainPanel, MAIN_BOOT_LED), "Boot : On - COM2 détecté");
  ASSERT_TRUE(ShowAndActivate(state.packPanel));
  ASSERT_TRUE(PressKey(state.packPanel, 0, "Alt+D"));
  ASSERT_TRUE(WaitUntil([] { return state.packChoice == 1; }));
  ASSERT_TRUE(PressKey(state.packPanel, 0, "Return"));
  ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 30000)) << Log();
  EXPECT_TRUE(Succeeded()) << Log();
  EXPECT_EQ(sim.WaitForExit(), 0) << sim.Output();
  EXPECT_TRUE(sim.Report()["image_matched"].toBool());
}

TEST_F(UpdateFlow, BModelOkAloneKeepsTheLastChoiceAndClosingCancels) {
  state.packChoice = 0;
  for (int pack = 0; pack < kPackCount; ++pack) MakeFirmware(kPackFirmwareFiles[pack], kTwoBlocks);
  // First update of the run: French. Then the operator chooses Italian. Then OK alone: Italian again.
  for (auto [press, expected] : {std::pair{0, 0}, std::pair{PACK_IT, 2}, std::pair{0, 2}}) {
    SimulatedInstrument sim({"--variant", "b", "--firmware",
                             QString::fromStdString(WorkPath(kPackFirmwareFiles[expected]))});
    UsePorts({{2, sim.Port()}});
    PressStart();
    ASSERT_TRUE(WaitUntil([] { return state.packPanel > 0; })) << Log();
    // The popup shows ticked the pack that OK alone would send.
    for (int pack = 0; pack < kPackCount; ++pack) EXPECT_EQ(CtrlInt(state.packPanel, PACK_FR + pack), pack == state.packChoice);
    if (press != 0) Press(state.packPanel, press);
    Press(state.packPanel, PACK_OK);
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 30000)) << Log();
    EXPECT_TRUE(Succeeded()) << Log();
    EXPECT_EQ(sim.WaitForExit(), 0) << sim.Output() << sim.Report()["violations"].toArray().size();
    EXPECT_EQ(state.packChoice, expected);
  }

  SimulatedInstrument sim({"--variant", "b"});
  UsePorts({{2, sim.Port()}});
  PressStart();
  ASSERT_TRUE(WaitUntil([] { return state.packPanel > 0; })) << Log();
  Sortir(state.packPanel, EVENT_CLOSE, nullptr, 0, 0);
  EXPECT_TRUE(Idle());
  EXPECT_EQ(state.packPanel, 0);
  EXPECT_EQ(state.helpPanel, 0);
  EXPECT_FALSE(state.update.TransferActive());
}

struct FailureCase {
  const char* name;
  QStringList faults;
  const char* expectedLine;  // besides the interrupted line; "" if none
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class UpdateFailures : public UpdateFlow, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpdateFailures, EndAsAFailureAndReturnToIdle) {
  state.languageIndex = 1;  // English texts in the log and the popup
  MakeFirmware(kBaseFirmwareFile, kThreeBlocks);
  QStringList arguments = {"--variant", "base"};
  arguments << GetParam().faults;
  SimulatedInstrument sim(arguments);
  const MessagePopupAnswerer& popups = popups_;
  RunUpdate(sim);

  EXPECT_EQ(Log().find("Operation successful"), std::string::npos) << Log();
  EXPECT_TRUE(InOrder(Log(), {GetParam().expectedLine, "\nTransfer interrupted ...\n"}));
  ASSERT_EQ(popups.count(), 1);
  EXPECT_EQ(popups.messages()[0].title, "Error");
  EXPECT_EQ(popups.messages()[0].text, "Transfer error.\n.Repeat the operation.\n");
  EXPECT_NE(Attribute(state.mainPanel, MAIN_PROGRESS, ATTR_FILL_COLOR), VAL_GREEN);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UpdateFailures,
    ::testing::Values(FailureCase{"ErrorBeforeAnyBlock", {"--error-after-blocks", "0"}, ""},
                      FailureCase{"ErrorInTheMiddleOfABlock", {"--error-mid-block", "2"}, ""},
                      FailureCase{"ErrorAfterTheLastByte", {"--error-after-blocks", "3"}, ""},
                      FailureCase{"SuccessTooEarly", {"--early-success", "1"}, ""},
                      FailureCase{"Silence", {"--silent-after-blocks", "1"}, "\nNo answer from the instrument"},
                      FailureCase{"CablePulled", {"--hangup-after-blocks", "1"}, "\nConnection to the instrument lost"},
                      FailureCase{"CablePulledMidBlock", {"--hangup-mid-block", "2"}, "\nConnection to the instrument lost"}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string kBaseMissingLine = std::string("\nMise à jour non lancée : une fois le fichier ") +
                                     kBaseFirmwareFile + " en place, redémarrez l'instrument en mode boot.\n";

class MissingFirmwareFlow : public UpdateFlow {
 protected:
  // The firmware file `name` as it will be, outside the working directory (same name, same bytes).
  QString Reference(const char* name) {
    return QString::fromStdString(WriteFirmware(reference_.filePath(name).toStdString(), kTwoBlocks));
  }
  // After the not-found popup and the folder chooser (or a refused file's popup alone): the
  // instrument is let go, the scan goes on.
  ::testing::AssertionResult ReleasedAndListening(int port, std::size_t folderChoosers = 1) {
    if (!WaitUntil([&] { return popups_.count() >= 1 && folders_.count() >= folderChoosers && !state.session.Bound(); }))
      return ::testing::AssertionFailure() << "still bound:\n" << Log();
    if (state.session.Port() != 0 || CtrlInt(state.mainPanel, MAIN_BOOT_LED) != 0 ||
        Label(state.mainPanel, MAIN_BOOT_LED) != "Boot : Off" || state.update.Bound())
      return ::testing::AssertionFailure() << "the boot lamp or the binding stayed: "
                                           << Label(state.mainPanel, MAIN_BOOT_LED);
    if (state.helpPanel <= 0 || state.ports.Result(port) != 0 || GetInQLen(port) < 0)
      return ::testing::AssertionFailure() << "the scan or its port " << port << " was closed";
    return ::testing::AssertionSuccess();
  }
  QTemporaryDir reference_;
};

class MissingFirmware : public MissingFirmwareFlow, public ::testing::WithParamInterface<const char*> {};

// Whether the operator cancels the folder chooser or picks a folder without the file, the loader
// lets go of the instrument and goes on listening: once the file is in place, the instrument's
// next banner gets its update, without Stop.
TEST_P(MissingFirmware, TheNextBannerAfterTheFileIsInPlaceGetsTheUpdate) {
  QTemporaryDir emptyFolder;
  folders_.Choose(std::string(GetParam()) == "Cancelled" ? "" : emptyFolder.path().toStdString());
  // An instrument that greets again every second (scaled) until "START", as one restarted in boot
  // mode would. It checks what it receives against the same bytes from elsewhere.
  SimulatedInstrument sim({"--variant", "base", "--firmware", Reference(kBaseFirmwareFile), "--banner-repeat", "10",
                           "--banner-interval", "50"});
  UsePorts({{5, sim.Port()}});
  PressStart();
  ASSERT_TRUE(ReleasedAndListening(5));
  EXPECT_EQ(popups_.messages()[0].text, "Fichier introuvable.");
  EXPECT_EQ(folders_.titles()[0], std::string("Choisir le dossier contenant ") + kBaseFirmwareFile);
  EXPECT_TRUE(InOrder(Log(), {"Qelt5 Bootloader v", kBaseMissingLine})) << Log();
  EXPECT_EQ(Log().find("START : "), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(WorkPath("firmware-folder.txt")));

  MakeFirmware(kBaseFirmwareFile, kTwoBlocks);
  ASSERT_TRUE(WaitUntil([&] { return Succeeded() && Idle(); }, 30000)) << Log();
  EXPECT_EQ(popups_.count(), 1u);
  EXPECT_EQ(folders_.count(), 1u);
  EXPECT_EQ(sim.WaitForExit(), 0) << sim.Output();
  EXPECT_TRUE(sim.Report()["image_matched"].toBool());
}

INSTANTIATE_TEST_SUITE_P(FolderChooser, MissingFirmware, ::testing::Values("Cancelled", "FolderWithoutTheFile"),
                         [](const auto& info) { return std::string(info.param); });

// A file that does not match the checksum published beside it is refused as a missing one is: the
// popup names both files, nothing reaches the instrument, and once the file is mended (here, the
// checksum file) the next banner gets the update.
TEST_F(MissingFirmwareFlow, AFileThatDoesNotMatchItsPublishedChecksumIsNotSentUntilMended) {
  state.languageIndex = 0;
  SimulatedInstrument sim({"--variant", "base", "--firmware", Reference(kBaseFirmwareFile), "--banner-repeat", "10",
                           "--banner-interval", "50"});
  const std::string firmware = MakeFirmware(kBaseFirmwareFile, kTwoBlocks);
  const std::string digest = Sha256Hex(ReadFile(firmware));
  std::ofstream(WorkPath("SHA256SUMS")) << Sha256Hex("other bytes") << "  " << kBaseFirmwareFile << "\n";
  UsePorts({{5, sim.Port()}});
  PressStart();
  ASSERT_TRUE(ReleasedAndListening(5, 0));
  EXPECT_EQ(popups_.messages()[0].text, firmware + " ne correspond pas à la somme de contrôle publiée dans " +
                                            WorkPath("SHA256SUMS") + " : télécharger à nouveau le fichier de firmware.");
  EXPECT_TRUE(InOrder(Log(), {"Qelt5 Bootloader v", kBaseMissingLine})) << Log();
  EXPECT_EQ(Log().find("START : "), std::string::npos);

  std::ofstream(WorkPath("SHA256SUMS")) << "SHA256 (" << kBaseFirmwareFile << ") = " << digest << "\n";
  ASSERT_TRUE(WaitUntil([&] { return Succeeded() && Idle(); }, 30000)) << Log();
  EXPECT_EQ(popups_.count(), 1u);
  EXPECT_EQ(folders_.count(), 0u);
  EXPECT_EQ(sim.WaitForExit(), 0) << sim.Output();
  EXPECT_TRUE(sim.Report()["image_matched"].toBool());
  EXPECT_EQ(sim.Report()["bytes_before_start"].toInt(), 0);
}

// A line that names the firmware by its path holds it as its bare name does; once the list names
// other files only, the file goes out as before, and the log says that no line named it.
TEST_F(MissingFirmwareFlow, AChecksumLineNamesTheFileByItsPathAndAListOfOtherFilesIsSaidSo) {
  state.languageIndex = 0;
  SimulatedInstrument sim({"--variant", "base", "--firmware", Reference(kBaseFirmwareFile), "--banner-repeat", "10",
                           "--banner-interval", "50"});
  const std::string firmware = MakeFirmware(kBaseFirmwareFile, kTwoBlocks);
  std::ofstream(WorkPath("SHA256SUMS")) << Sha256Hex("other bytes") << " " << firmware << "\n";
  UsePorts({{5, sim.Port()}});
  PressStart();
  ASSERT_TRUE(ReleasedAndListening(5, 0));
  EXPECT_NE(popups_.messages()[0].text.find(" ne correspond pas à la somme de contrôle publiée dans "),
            std::string::npos)
      << popups_.messages()[0].text;
  EXPECT_EQ(Log().find("START : "), std::string::npos);

  std::ofstream(WorkPath("SHA256SUMS")) << Sha256Hex("other bytes") << "  other.bin\n";
  ASSERT_TRUE(WaitUntil([&] { return Succeeded() && Idle(); }, 30000)) << Log();
  EXPECT_TRUE(InOrder(Log(), {"\nAucune ligne de somme de contrôle ne nomme " + firmware + " dans " +
                                  WorkPath("SHA256SUMS") + " : le fichier est envoyé sans vérification.\n",
                              "START : "}))
      << Log();
  EXPECT_EQ(popups_.count(), 1u);
  EXPECT_EQ(sim.WaitForExit(), 0) << sim.Output();
  EXPECT_TRUE(sim.Report()["image_matched"].toBool());
}

// An empty file under the firmware's name (a failed download, a browser's placeholder) would go out
// as one block of 0xFF, and the instrument would say "success" with no firmware left: it is
// refused with its own popup, and the file downloaded again gets the update at the next banner.
TEST_F(MissingFirmwareFlow, AnEmptyFirmwareFileIsNotSentUntilDownloadedAgain) {
  state.languageIndex = 1;
  SimulatedInstrument sim({"--variant", "base", "--firmware", Reference(kBaseFirmwareFile), "--banner-repeat", "10",
                           "--banner-interval", "50"});
  const std::string firmware = MakeFirmware(kBaseFirmwareFile, 0);
  UsePorts({{5, sim.Port()}});
  PressStart();
  ASSERT_TRUE(ReleasedAndListening(5, 0));
  EXPECT_EQ(popups_.messages()[0].title, "Error");
  EXPECT_EQ(popups_.messages()[0].text, firmware + " is empty: download the firmware file again.");
  EXPECT_EQ(Log().find("START : "), std::string::npos) << Log();

  MakeFirmware(kBaseFirmwareFile, kTwoBlocks);
  ASSERT_TRUE(WaitUntil([&] { return Succeeded() && Idle(); }, 30000)) << Log();
  EXPECT_EQ(popups_.count(), 1u);
  EXPECT_EQ(sim.WaitForExit(), 0) << sim.Output();
  EXPECT_TRUE(sim.Report()["image_matched"].toBool());
  EXPECT_EQ(sim.Report()["bytes_before_start"].toInt(), 0);
}

// The B model's pack popup leads to the same release; the operator closes the instructions, which
// leaves the window idle, and a new Start shows no bootloader until one speaks.
TEST_F(MissingFirmwareFlow, AfterTheBModelsDeadEndTheScanEndsIdleAndANewStartFindsItAgain) {
  // The banner comes 1 s (scaled) after each open of the port.
  SimulatedInstrument sim({"--variant", "b", "--firmware", Reference(kPackFirmwareFiles[2]), "--banner-delay", "50"});
  UsePorts({{2, sim.Port()}});
  PressStart();
  ASSERT_TRUE(WaitUntil([] { return state.packPanel > 0; })) << Log();
  Press(state.packPanel, PACK_IT);
  Press(state.packPanel, PACK_OK);
  ASSERT_TRUE(ReleasedAndListening(2));
  EXPECT_EQ(state.packPanel, 0);
  EXPECT_NE(Log().find(std::string("le fichier ") + kPackFirmwareFiles[2] + " en place"), std::string::npos) << Log();

  Sortir(state.helpPanel, EVENT_CLOSE, nullptr, 0, 0);
  EXPECT_TRUE(Idle());  // nothing bound: Quit would be obeyed
  EXPECT_LT(GetInQLen(2), 0);

  MakeFirmware(kPackFirmwareFiles[2], kTwoBlocks);
  PressStart();
  EXPECT_EQ(Label(state.mainPanel, MAIN_BOOT_LED), "Boot : Off");
  EXPECT_EQ(CtrlInt(state.mainPanel, MAIN_BOOT_LED), 0);
  ASSERT_TRUE(WaitUntil([] { return state.packPanel > 0; })) << Log();
  EXPECT_EQ(Label(state.mainPanel, MAIN_BOOT_LED), "Boot : On - COM2 détecté");
  Press(state.packPanel, PACK_OK);  // Italian, the pack chosen before
  ASSERT_TRUE(WaitUntil([&] { return Succeeded() && Idle(); }, 30000)) << Log();
  EXPECT_EQ(popups_.count(), 1u);
  EXPECT_EQ(sim.WaitForExit(), 0) << sim.Output();
  EXPECT_TRUE(sim.Report()["image_matched"].toBool());
}

}  // namespace

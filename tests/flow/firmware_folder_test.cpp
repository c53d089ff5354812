// Where the window finds the firmware: the working directory, the folder on the command line,
// the folder chosen last; and the folder chooser that follows the not-found popup.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "gui/firmware_choice.h"
#include "gui/loaderQelt5.h"
#include "gui/loader_main.h"
#include "gui/loader_state.h"
#include "gui/update_session.h"
#include "gui_support.h"
#include "loader_harness.h"
#include "platform/panels.h"

namespace {

constexpr std::size_t kTwoBlocks = 40000;
const std::string kChooserTitle = std::string("Choisir le dossier contenant ") + kBaseFirmwareFile;

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The firmware lives in a folder of its own, not in the working directory.
class FirmwareFolders : public LoaderTest {
 protected:
  std::string Elsewhere() const { return elsewhere_.path().toStdString(); }
  std::string MakeFirmwareElsewhere() {
    return WriteFirmware(elsewhere_.filePath(kBaseFirmwareFile).toStdString(), kTwoBlocks);
  }
  // One update against a simulator that checks the image it receives; true if both sides agree.
  ::testing::AssertionResult UpdateSucceeds(const std::string& firmware) {
    SimulatedInstrument sim({"--variant", "base", "--firmware", QString::fromStdString(firmware)});
    UsePorts({{4, sim.Port()}});
    PressStart();
    if (!WaitUntil([] { return state.session.Bound(); })) return ::testing::AssertionFailure() << Log();
    if (!WaitUntil([] { return Idle(); }, 30000)) return ::testing::AssertionFailure() << Log();
    if (Log().find("Operation successful ...") == std::string::npos) return ::testing::AssertionFailure() << Log();
    if (sim.WaitForExit() != 0 || !sim.Report()["image_matched"].toBool())
      return ::testing::AssertionFailure() << sim.Output();
    return ::testing::AssertionSuccess();
  }

  QTemporaryDir elsewhere_;
};

TEST_F(FirmwareFolders, TheChosenFolderCarriesTheUpdateAndIsUsedUnaskedAfterTheNextStartUp) {
  const std::string firmware = MakeFirmwareElsewhere();
  folders_.Choose(Elsewhere());
  EXPECT_TRUE(UpdateSucceeds(firmware));
  ASSERT_EQ(popups_.count(), 1u);  // the not-found popup still comes first
  EXPECT_EQ(popups_.messages()[0].text, "Fichier introuvable.");
  EXPECT_EQ(folders_.titles(), std::vector<std::string>{kChooserTitle});
  EXPECT_EQ(Contents(WorkPath("firmware-folder.txt")), Elsewhere() + "\n");

  // The next run of the program reads the folder back; the chooser would cancel now.
  ShutDown();
  state.rememberedFirmwareFolder.clear();
  ASSERT_EQ(StartUp(), 0);
  DisplayPanel(state.mainPanel);
  folders_.Choose("");
  EXPECT_TRUE(UpdateSucceeds(firmware));
  EXPECT_EQ(popups_.count(), 1u);
  EXPECT_EQ(folders_.count(), 1u);
}

TEST_F(FirmwareFolders, TheCommandLineFolderFindsTheFileWithoutAsking) {
  const std::string firmware = MakeFirmwareElsewhere();
  std::string program = "loaderQelt5", folder = Elsewhere();
  char* argv[] = {program.data(), folder.data(), nullptr};
  ASSERT_EQ(ReadCommandLine(2, argv), 0);
  EXPECT_TRUE(UpdateSucceeds(firmware));
  EXPECT_EQ(popups_.count(), 0u);
  EXPECT_EQ(folders_.count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(WorkPath("firmware-folder.txt")));  // nothing was chosen
}

// A file of the firmware's name that is there but cannot be sent is named with what is wrong with
// it, wherever it was found: it is not missing, so no folder is asked for.
TEST_F(FirmwareFolders, AFileThatIsThereButRefusedIsNamedWithItsProblem) {
  state.languageIndex = 1;
  state.firmwareFolderArgument = Elsewhere();
  const std::string inWorkingDir = WorkPath(kBaseFirmwareFile);
  const std::string inArgument = elsewhere_.filePath(kBaseFirmwareFile).toStdString();
  struct Case {
    std::function<void()> make;
    std::string text;
  } cases[] = {
      {[&] { std::filesystem::create_directory(inWorkingDir); },
       inWorkingDir + " is not a regular file: put the firmware file in its place."},
      {[&] {
         std::filesystem::remove(inWorkingDir);
         std::ofstream(inArgument).close();
         std::filesystem::resize_file(inArgument, kMaxFirmwareSize + 1);  // sparse: no disk
       },
       inArgument + " is larger than 16 MB: it is not a firmware file."},
  };
  for (const Case& c : cases) {
    c.make();
    const std::size_t before = popups_.count();
    WindowFrontEnd frontEnd;
    EXPECT_EQ(state.session.Start(0, frontEnd), EndReason::kFileRefused);
    ASSERT_EQ(popups_.count(), before + 1);
    EXPECT_EQ(popups_.messages().back().title, "Error");
    EXPECT_EQ(popups_.messages().back().text, c.text);
  }
  EXPECT_EQ(folders_.count(), 0u);
}

// A file in an earlier place hides the same name in later ones.
TEST_F(FirmwareFolders, TheWorkingDirectoryComesFirstThenTheCommandLineThenTheLastChoice) {
  QTemporaryDir argument, remembered;
  const std::string name = kBaseFirmwareFile;
  struct Case {
    bool inWorkingDir, inArgument, inRemembered;
    std::string expected;
  } cases[] = {
      {true, true, true, name},
      {false, true, true, argument.filePath(kBaseFirmwareFile).toStdString()},
      {false, false, true, remembered.filePath(kBaseFirmwareFile).toStdString()},
      {false, false, false, ""},
  };
  state.firmwareFolderArgument = argument.path().toStdString();
  state.rememberedFirmwareFolder = remembered.path().toStdString();
  for (const Case& c : cases) {
    for (auto [present, folder] : {std::pair{c.inWorkingDir, work_.path()}, std::pair{c.inArgument, argument.path()},
                                   std::pair{c.inRemembered, remembered.path()}}) {
      const std::string path = QDir(folder).filePath(kBaseFirmwareFile).toStdString();
      if (present) WriteFirmware(path, 100); else std::filesystem::remove(path);
    }
    EXPECT_EQ(FindFirmwareFile(name), c.expected) << c.inWorkingDir << c.inArgument << c.inRemembered;
  }
  state.rememberedFirmwareFolder.clear();
}

TEST(CommandLine, OneFolderOrTheUsage) {
  QTemporaryDir folder;
  const std::string dir = folder.path().toStdString();
  const std::string file = folder.filePath("plain").toStdString();
  std::ofstream(file) << "x";
  struct Case {
    std::vector<std::string> words;
    int result;
    std::string folder;
  } cases[] = {
      {{"loaderQelt5"}, 0, ""},
      {{"loaderQelt5", dir}, 0, dir},
      {{"loaderQelt5", dir, "more"}, 0, dir},  // the rest is ignored with a note
      {{"loaderQelt5", "--help"}, -1, ""},
      {{"loaderQelt5", file}, -1, ""},
      {{"loaderQelt5", dir + "/missing"}, -1, ""},
      {{"loaderQelt5", ""}, -1, ""},
  };
  for (Case& c : cases) {
    state.firmwareFolderArgument = "left over";
    std::vector<char*> argv;
    for (std::string& word : c.words) argv.push_back(word.data());
    argv.push_back(nullptr);
    EXPECT_EQ(ReadCommandLine(static_cast<int>(c.words.size()), argv.data()), c.result) << c.words.back();
    EXPECT_EQ(state.firmwareFolderArgument, c.folder) << c.words.back();
  }
  state.firmwareFolderArgument.clear();
}

}  // namespace

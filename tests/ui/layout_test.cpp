// The look of the panels: every text of every language fits its control, on the main panel in
// the middle of an update and on both popups, in the fonts of whichever panel layer this program
// is built with. QELT5_SCREENSHOT_DIR=DIR also saves them as PNG where the layer can.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "gui/languages.h"
#include "gui/loaderQelt5.h"
#include "gui/loader_main.h"
#include "gui/loader_state.h"
#include "gui_support.h"
#include "platform/file.h"
#include "platform/panels.h"
#include "platform/program_dir.h"

namespace {

TEST(Layout, EveryLanguageFitsItsControls) {
  const std::filesystem::path settings =
      std::filesystem::temp_directory_path() /
      ("qelt5-layout-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(settings);
  SetProjectDirOverride(Utf8OfPath(settings));
  RegisterLoaderCallbacks();
  ASSERT_EQ(StartUp(), 0);
  const int main = state.mainPanel;
  const int help = LoadPanel(0, "loaderQelt5.uir", HELP);
  const int pack = LoadPanel(0, "loaderQelt5.uir", PACK);
  ASSERT_GT(help, 0);
  ASSERT_GT(pack, 0);
  DisplayPanel(main);

  // The main panel in the middle of an update, with the widest values it can show.
  SetCtrlVal(main, MAIN_LOG, "START : START OK\nErasing FLASH ...\nNumber of blocks to transfer: 16\n");
  SetCtrlVal(main, MAIN_PROGRESS, 37);
  SetCtrlAttribute(main, MAIN_PROGRESS, ATTR_LABEL_TEXT, "37 %");
  SetCtrlVal(main, MAIN_KBYTES, 16383.9);
  SetCtrlAttribute(main, MAIN_KBYTES, ATTR_LABEL_TEXT, "/ 16384.0 Ko");
  SetCtrlVal(main, MAIN_ELAPSED, "100:07");
  SetCtrlAttribute(main, MAIN_ELAPSED, ATTR_TEXT_COLOR, VAL_RED);
  SetCtrlAttribute(main, MAIN_ELAPSED, ATTR_TEXT_BOLD, 1);
  SetCtrlAttribute(main, MAIN_ACTIVITY, ATTR_VISIBLE, 1);
  SetCtrlVal(main, MAIN_ACTIVITY, 4);
  SetCtrlVal(main, MAIN_BOOT_LED, 1);
  SetCtrlVal(main, MAIN_PROGRAM_LED, 1);
  SetCtrlAttribute(main, MAIN_SEARCH, ATTR_DIMMED, 1);

  const char* shots = std::getenv("QELT5_SCREENSHOT_DIR");
  const char* codes[kLanguageCount] = {"fr", "en", "de", "es", "it"};
  for (int index = 0; index < kLanguageCount; ++index) {
    SCOPED_TRACE(codes[index]);
    ApplyLanguage(MAIN_LANG_FR + index);
    // The widest port number of this system: COM99 on Linux, COM256 on Windows.
    SetCtrlAttribute(main, MAIN_BOOT_LED, ATTR_LABEL_TEXT,
                     "Boot : On - COM" + std::to_string(kLastPort) + " " + Text(kDetected));
    for (int id : {MAIN_SEARCH, MAIN_STOP, MAIN_QUIT, MAIN_ELAPSED, MAIN_KBYTES, MAIN_ERASE_LED, MAIN_PROGRAM_LED,
                   MAIN_BATTERY, MAIN_BOOT_LED, MAIN_DURATION, MAIN_LANG_FR, MAIN_LANG_EN, MAIN_LANG_DE,
                   MAIN_LANG_ES, MAIN_LANG_IT, MAIN_CONTACT}) {
      EXPECT_TRUE(TextFits(main, id)) << CtrlName(main, id);
    }
    ResetTextBox(help, HELP_TEXT, Text(kInstructions));
    InstallPopup(help);
    ProcessEventsFor(30);
    EXPECT_FALSE(NeedsScrolling(help, HELP_TEXT)) << "the instructions need scrolling";
    if (shots != nullptr) {
      SavePanelImage(main, std::string(shots) + "/main_" + codes[index] + ".png");
      SavePanelImage(help, std::string(shots) + "/help_" + codes[index] + ".png");
    }
    RemovePopup(0);
  }
  for (int id = PACK_FR; id <= PACK_ES; ++id) EXPECT_TRUE(TextFits(pack, id)) << CtrlName(pack, id);
  if (shots != nullptr) {
    InstallPopup(pack);
    ProcessEventsFor(30);
    SavePanelImage(pack, std::string(shots) + "/pack.png");
    RemovePopup(0);
  }

  DiscardPanel(help);
  DiscardPanel(pack);
  ShutDown();
  SetProjectDirOverride("");
  std::error_code ignored;
  std::filesystem::remove_all(settings, ignored);
}

}  // namespace

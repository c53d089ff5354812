// The look of the panels: every text of every language fits its control, on the main panel in
// the middle of an update and on both popups. QELT5_SCREENSHOT_DIR=DIR also saves them as PNG.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdlib>

#include "gui/languages.h"
#include "gui/loaderQelt5.h"
#include "gui/loader_main.h"
#include "gui/loader_state.h"
#include "gui_support.h"
#include "platform/panels.h"
#include "platform/utility.h"

namespace {

QWidget* Widget(int panel, int control) { return static_cast<QWidget*>(CtrlWidget(panel, control)); }

void ExpectFits(int panel, int control) {
  QWidget* w = Widget(panel, control);
  ASSERT_NE(w, nullptr);
  if (w->hasHeightForWidth()) {
    EXPECT_LE(w->heightForWidth(w->width()), w->height()) << CtrlName(panel, control);
  } else {
    EXPECT_LE(w->sizeHint().width(), w->width()) << CtrlName(panel, control);
  }
}

TEST(Layout, EveryLanguageFitsItsControls) {
  QTemporaryDir settings;
  SetProjectDirOverride(settings.path().toStdString());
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
    SetCtrlAttribute(main, MAIN_BOOT_LED, ATTR_LABEL_TEXT, std::string("Boot : On - COM99 ") + Text(kDetected));
    for (int id : {MAIN_SEARCH, MAIN_STOP, MAIN_QUIT, MAIN_ELAPSED, MAIN_KBYTES, MAIN_ERASE_LED, MAIN_PROGRAM_LED,
                   MAIN_BATTERY, MAIN_BOOT_LED, MAIN_DURATION, MAIN_LANG_FR, MAIN_LANG_EN, MAIN_LANG_DE,
                   MAIN_LANG_ES, MAIN_LANG_IT, MAIN_CONTACT}) {
      ExpectFits(main, id);
    }
    ResetTextBox(help, HELP_TEXT, Text(kInstructions));
    InstallPopup(help);
    ProcessEventsFor(30);
    auto* instructions = static_cast<QPlainTextEdit*>(Widget(help, HELP_TEXT));
    EXPECT_EQ(instructions->verticalScrollBar()->maximum(), 0) << "the instructions need scrolling";
    if (shots != nullptr) {
      const QString dir = QString::fromUtf8(shots);
      static_cast<QWidget*>(PanelWidget(main))->grab().save(dir + QString("/main_%1.png").arg(codes[index]));
      static_cast<QWidget*>(PanelWidget(help))->grab().save(dir + QString("/help_%1.png").arg(codes[index]));
    }
    RemovePopup(0);
  }
  for (int id = PACK_FR; id <= PACK_ES; ++id) ExpectFits(pack, id);
  if (shots != nullptr) {
    InstallPopup(pack);
    ProcessEventsFor(30);
    static_cast<QWidget*>(PanelWidget(pack))->grab().save(QString::fromUtf8(shots) + "/pack.png");
    RemovePopup(0);
  }

  DiscardPanel(help);
  DiscardPanel(pack);
  ShutDown();
  SetProjectDirOverride("");
}

}  // namespace

// The log mirror: its printed form, and the Qt panels printing the log and message popups on
// standard error when a program starts with QELT5_LOG=1.
#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "bootsim_child.h"
#include "gui/loaderQelt5.h"
#include "gui_support.h"
#include "platform/log_mirror.h"
#include "platform/panels.h"
#include "platform/program_dir.h"
#include "text/utf8.h"

namespace {

TEST(LogMirror, OneLinePerTextLineWithNothingATerminalWouldObey) {
  struct Case {
    Mirrored what;
    std::string name;
    std::string text;
    std::string printed;
  };
  const Case cases[] = {
      {Mirrored::kLog, "MAIN_LOG", "Erasing FLASH ...\n", "log MAIN_LOG: Erasing FLASH ...\n"},
      {Mirrored::kLog, "MAIN_LOG", "\r\nK61520R00\r\n\nBOOT\rready", "log MAIN_LOG: K61520R00\nlog MAIN_LOG: BOOT\nlog MAIN_LOG: ready\n"},
      {Mirrored::kLog, "MAIN_LOG", "\n\r\n", ""},
      {Mirrored::kLog, "MAIN_LOG", "a\tb\x1b[2J\x7f", "log MAIN_LOG: a\tb?[2J?\n"},
      // A port's bytes arrive as Latin-1 in UTF-8: letters stay, C1 controls (CSI here) do not.
      {Mirrored::kLog, "MAIN_LOG", Latin1ToUtf8("\xe9\x9b" "1m\xfc"), "log MAIN_LOG: \xc3\xa9?1m\xc3\xbc\n"},
      {Mirrored::kLog, "MAIN_LOG", "\xff\xc3(\xe2\x82\xac\xed\xa0\x80\xf0\x9f\x98\x80", "log MAIN_LOG: ?" "?(\xe2\x82\xac???\xf0\x9f\x98\x80\n"},
      {Mirrored::kMessage, "Fehler", "Fehler.\n.Wiederholen Sie den Vorgang.\n",
       "message Fehler: Fehler.\nmessage Fehler: .Wiederholen Sie den Vorgang.\n"},
      {Mirrored::kMessage, "Erreur", "", "message Erreur:\n"},
      {Mirrored::kFolderChooser, "Dossier\n du firmware", "", "folder chooser Dossier? du firmware:\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(LogMirrorLines(c.what, c.name, c.text), c.printed) << c.text;
}

// With QELT5_LOG=1 this test does what a window does; without it, it starts itself again with
// QELT5_LOG=1 and reads what that run printed on standard error.
TEST(LogMirror, QtPanelsPrintTheLogAndEveryMessageWithQelt5Log) {
  if (LogMirrorOn()) {
    InstallRecordingCallbacks();
    const int panel = LoadPanel(0, "loaderQelt5.uir", MAIN);
    ASSERT_GT(panel, 0);
    SetCtrlVal(panel, MAIN_LOG, "Erasing FLASH ...\r");
    SetCtrlVal(panel, MAIN_LOG, "\nProgramming FLASH ...\n");
    std::thread worker([panel] { SetCtrlVal(panel, MAIN_LOG, "from the worker\n"); });
    worker.join();
    ASSERT_TRUE(WaitUntil([panel] { return CtrlText(panel, MAIN_LOG).find("worker") != std::string::npos; }));
    {
      MessagePopupAnswerer answerer;
      MessagePopup("Erreur", "Erreur de transfert.\n.Recommencez l'op\xc3\xa9ration.\n");
    }
    ResetTextBox(panel, MAIN_LOG, Latin1ToUtf8("\x1b[31mK6\n").c_str());
    DiscardPanel(panel);
    FlushDeletedPanels();
    return;
  }

  ScratchDir scratch;
  const int output = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(output, 0);
  pid_t child = StartChild({"/usr/bin/env", "QELT5_LOG=1", GetExecutableDir() + "/test_platform",
                            "--gtest_filter=LogMirror.QtPanelsPrintTheLogAndEveryMessageWithQelt5Log"},
                           output, scratch / "stderr.txt");
  ASSERT_GT(child, 0);
  EXPECT_EQ(WaitForChild(child, 120), 0);
  // Qt may have its own say on standard error; the mirror's lines are those with its words.
  std::vector<std::string> mirrored;
  std::istringstream printed(ReadFile(scratch / "stderr.txt"));
  for (std::string line; std::getline(printed, line);) {
    if (line.rfind("log ", 0) == 0 || line.rfind("message ", 0) == 0) mirrored.push_back(line);
  }
  const std::vector<std::string> expected = {
      "log MAIN_LOG: Erasing FLASH ...",
      "log MAIN_LOG: Programming FLASH ...",
      "log MAIN_LOG: from the worker",
      "message Erreur: Erreur de transfert.",
      "message Erreur: .Recommencez l'op\xc3\xa9ration.",
      "log MAIN_LOG: ?[31mK6",
  };
  EXPECT_EQ(mirrored, expected) << ReadFile(scratch / "stderr.txt");
}

}  // namespace

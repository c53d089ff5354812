// Start-up and exit: the language restored from the settings file, the language buttons, Quit.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "gui/languages.h"
#include "gui/loaderQelt5.h"
#include "gui/loader_main.h"
#include "gui/loader_state.h"
#include "gui_support.h"
#include "platform/panels.h"
#include "platform/program_dir.h"

namespace {

// The program's start-up and shut-down with the settings file in a scratch directory.
class StartupTest : public ::testing::Test {
 protected:
  // The state is global and outlives each test, so the language goes back to 0 here. The directory
  // override must be in place before StartUp, which reads the settings file.
  void SetUp() override {
    SetProjectDirOverride(dir_.path().toStdString());
    state.languageIndex = 0;
    RegisterLoaderCallbacks();
  }
  // A positive mainPanel means the test left the program started, for example after a failed
  // ASSERT. ShutDown writes the settings file, so it has to run before the override is cleared, or
  // it would write outside the scratch directory.
  void TearDown() override {
    if (state.mainPanel > 0) ShutDown();
    SetProjectDirOverride("");
  }
  std::string SettingsPath() const { return dir_.filePath("loaderQelt5.ini").toStdString(); }
  void WriteSettings(const std::string& content) const {
    std::ofstream(SettingsPath(), std::ios::binary) << content;
  }
  std::string ReadSettings() const {
    std::ifstream file(SettingsPath(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // GoogleTest builds a new fixture object for each test, so each one starts with an empty
  // directory, deleted along with the object.
  QTemporaryDir dir_;
};

TEST_F(StartupTest, StoredLanguageIsShownBeforeThePanelIsDisplayed) {
  WriteSettings("2\n");
  ASSERT_EQ(StartUp(), 0);
  std::string title;
  GetPanelAttribute(state.mainPanel, ATTR_TITLE, &title);
  EXPECT_EQ(title, "Loader QELT5 for ZQT6610/ZQT6611 version 1.07");
  EXPECT_EQ(state.languageIndex, 2);
  // Exactly one language button is on: CtrlInt must give 1 for the German button and 0 for the
  // four others.
  for (int id = MAIN_LANG_FR; id <= MAIN_LANG_IT; ++id)
    EXPECT_EQ(CtrlInt(state.mainPanel, id), id == MAIN_LANG_DE) << id;
  // The double underscore stands before the shortcut letter, so it is part of the label text that
  // is compared.
  EXPECT_EQ(Label(state.mainPanel, MAIN_QUIT), "__Beenden");
  EXPECT_EQ(Label(state.mainPanel, MAIN_SEARCH), "S__tarten");
  EXPECT_EQ(Label(state.mainPanel, MAIN_ERASE_LED), "Löschen");
  EXPECT_EQ(CtrlText(state.mainPanel, MAIN_DURATION), "Dauer : 4 Minuten");
  EXPECT_EQ(Label(state.mainPanel, MAIN_BATTERY),
            "Die Batterien müssen aufgeladen werden, um das Update durchzuführen");
  EXPECT_EQ(CtrlText(state.mainPanel, MAIN_CONTACT), kSupportContactInternational);
  EXPECT_EQ(state.ticksPerSecond, 10);  // the panel's timer ticks every 0.1 s
}

TEST_F(StartupTest, UnusableSettingsStartInFrenchAndAreRewrittenAtExit) {
  for (const std::string& content : {std::string("7\n"), std::string("x"), std::string(), std::string(3, '\0')}) {
    WriteSettings(content);
    // A language left by an earlier start in this process (another test's) is not this folder's.
    state.languageIndex = 3;
    ASSERT_EQ(StartUp(), 0);
    EXPECT_EQ(state.languageIndex, 0);
    EXPECT_EQ(Label(state.mainPanel, MAIN_QUIT), "__Quitter");
    EXPECT_EQ(CtrlText(state.mainPanel, MAIN_CONTACT), kSupportContactFrance);
    ShutDown();
    EXPECT_EQ(ReadSettings(), "0\n");
  }
}

TEST_F(StartupTest, LanguageButtonsSwitchTheTextsAndQuitSavesTheChoice) {
  ASSERT_EQ(StartUp(), 0);  // no settings file
  ASSERT_TRUE(ShowAndActivate(state.mainPanel));
  ASSERT_TRUE(ClickControl(state.mainPanel, MAIN_LANG_IT));
  EXPECT_EQ(state.languageIndex, 4);
  EXPECT_EQ(CtrlText(state.mainPanel, MAIN_DURATION), "Durata : 4 minuti");
  EXPECT_EQ(CtrlText(state.mainPanel, MAIN_CONTACT), kSupportContactInternational);
  for (int id = MAIN_LANG_FR; id <= MAIN_LANG_IT; ++id) EXPECT_EQ(CtrlInt(state.mainPanel, id), id == MAIN_LANG_IT) << id;
  ASSERT_TRUE(ClickControl(state.mainPanel, MAIN_LANG_FR));
  EXPECT_EQ(CtrlText(state.mainPanel, MAIN_CONTACT), kSupportContactFrance);
  ASSERT_TRUE(ClickControl(state.mainPanel, MAIN_LANG_IT));

  // Quit is refused while a bootloader is bound, then accepted (Alt+Q in Italian: "__Esci" is Alt+E).
  int result = -1;
  state.session.Bind(3, "", ReceivedText{});
  ASSERT_TRUE(ClickControl(state.mainPanel, MAIN_QUIT));
  Sortir(state.mainPanel, EVENT_CLOSE, nullptr, 0, 0);
  EXPECT_FALSE(TakeQuitRequest(&result));
  state.session.Release();
  ASSERT_TRUE(PressKey(state.mainPanel, 0, "Alt+E"));
  EXPECT_TRUE(WaitUntil([&] { return TakeQuitRequest(&result); }));
  EXPECT_EQ(result, 0);

  ShutDown();
  EXPECT_EQ(ReadSettings(), "4\n");
}

// Qt's own dialogs (the folder chooser's and the message popups' buttons) speak the operator's
// language from the start, and the new one at each change.
TEST_F(StartupTest, QtsOwnDialogsSpeakTheOperatorsLanguage) {
  const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(); };
  WriteSettings("2\n");
  ASSERT_EQ(StartUp(), 0);
  EXPECT_EQ(cancel(), "Abbrechen") << "Qt's translations are in Debian's qt6-translations-l10n";
  const char* expected[kLanguageCount] = {"Annuler", "Cancel", "Abbrechen", "Cancelar", "Annulla"};
  for (int index : {4, 0, 3, 1, 2}) {
    ApplyLanguage(MAIN_LANG_FR + index);
    EXPECT_EQ(cancel(), expected[index]) << LanguageCode(index);
  }
  ApplyLanguage(MAIN_LANG_EN);
  ShutDown();
  WriteSettings("x");  // no usable language: French, as the panel is
  state.languageIndex = 0;  // as at the program's start
  ASSERT_EQ(StartUp(), 0);
  EXPECT_EQ(cancel(), "Annuler");
  SetToolkitLanguage("en");
}

// An installed program keeps its settings in the user's configuration folder, made when needed and
// read back from there: where its directory cannot be written, and also where it can (run by root)
// if the program is installed, which its layout shows.
TEST_F(StartupTest, TheLanguageIsKeptBesideTheProgramOnlyWhileThatIsItsOwnWritableFolder) {
  QTemporaryDir config;
  const char* previousConfig = std::getenv("XDG_CONFIG_HOME");
  // The value is copied because setenv may invalidate the text that getenv returned. Afterwards
  // the old pointer is only compared with null.
  const std::string savedConfig = previousConfig != nullptr ? previousConfig : "";
  setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
  // The test does not create the qelt5-loader folder, so the program has to make it before it can
  // save there.
  const std::string userFile = config.filePath("qelt5-loader/loaderQelt5.ini").toStdString();
  // A plain file used as the program directory: no settings file can be created below it.
  const std::string aFile = dir_.filePath("plain").toStdString();
  std::ofstream(aFile) << "x";
  // The installed layout in a scratch prefix: a writable bin/ beside share/qelt5-loader/.
  const std::string installedBin = dir_.filePath("prefix/bin").toStdString();
  std::filesystem::create_directories(installedBin);
  std::filesystem::create_directories(dir_.filePath("prefix/share/qelt5-loader").toStdString());
  std::ofstream(dir_.filePath("prefix/share/qelt5-loader/loaderQelt5.uir").toStdString()) << "";
  struct Case {
    const char* name;
    std::string programDir;
    bool besideProgram;
  };
  std::vector<Case> cases = {
      {"writable", dir_.path().toStdString(), true},
      {"missing", dir_.filePath("missing").toStdString(), false},
      {"a file", aFile, false},
      {"installed layout", installedBin, false},
  };
  const std::string readOnly = dir_.filePath("read-only").toStdString();
  std::filesystem::create_directory(readOnly);
  // Read and execute without write: the directory can be entered and listed, but no file can be
  // created in it.
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (geteuid() != 0) cases.push_back({"read-only", readOnly, false});  // root writes anywhere

  int language = 1;
  for (const Case& c : cases) {
    const std::string programFile = c.programDir + "/loaderQelt5.ini";
    const std::string& expected = c.besideProgram ? programFile : userFile;
    std::error_code ignored;
    // Both places are cleared so that a file left by an earlier case cannot satisfy this one.
    // Errors are ignored because some of these paths lie below a missing directory or a plain
    // file.
    std::filesystem::remove(userFile, ignored);
    std::filesystem::remove(programFile, ignored);
    SetProjectDirOverride(c.programDir);
    ASSERT_EQ(StartUp(), 0) << c.name;
    // The callback is called directly, without a click. The button constants follow the language
    // order, so language 1 gives the English button.
    Langue(state.mainPanel, MAIN_LANG_FR + language, EVENT_COMMIT, nullptr, 0, 0);
    ShutDown();
    std::ifstream file(expected, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), std::to_string(language) + "\n") << c.name;
    EXPECT_FALSE(std::filesystem::exists(c.besideProgram ? userFile : programFile, ignored)) << c.name;

    // Without this reset, the index left by the first run would satisfy the check below even if
    // nothing were read back from the file.
    state.languageIndex = 0;
    ASSERT_EQ(StartUp(), 0) << c.name;
    EXPECT_EQ(state.languageIndex, language) << c.name;
    ShutDown();
    // The sequence is 1, 2, 3, 4, 1, so neighbouring cases expect different values and a stale one
    // is noticed.
    language = language % 4 + 1;  // never 0, the language of a missing file
  }
  // Write permission is given back before the fixture deletes its scratch directory.
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
  // The environment belongs to the whole process, so later tests must find the variable as it was,
  // including not set at all.
  if (previousConfig != nullptr) setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace

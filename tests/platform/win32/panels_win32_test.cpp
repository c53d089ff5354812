// What only the Win32 panel layer does: radio groups as Windows dialogs have them, the serial
// layer's callbacks on a queue of their own, the layout following the window's DPI and every
// language's texts fitting in Windows' own fonts, the settings folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "gui/languages.h"
#include "gui/loaderQelt5.h"
#include "gui/loader_main.h"
#include "gui/loader_state.h"
#include "gui_support.h"
#include "platform/config_dir.h"
#include "platform/panels.h"
#include "platform/utility.h"
#include "platform/win32/panels_win32.h"
#include "platform/file.h"

namespace {

class Win32Panels : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallRecordingCallbacks();
    main_ = LoadPanel(0, "loaderQelt5.uir", MAIN);
    ASSERT_GT(main_, 0);
  }
  void TearDown() override {
    DiscardPanel(main_);
    FlushDeletedPanels();
  }
  int main_ = 0;
};

TEST_F(Win32Panels, TabReachesARadioGroupAtItsCheckedButtonAndArrowsChoose) {
  ASSERT_TRUE(ShowAndActivate(main_));
  SetActiveCtrl(main_, MAIN_LOG);
  PressKey(main_, 0, "Tab");
  EXPECT_EQ(GetActiveCtrl(main_), MAIN_LANG_FR);
  EXPECT_TRUE(RecordedEvents().empty()) << "reaching the group chooses nothing";
  PressKey(main_, 0, "Down");
  EXPECT_EQ(GetActiveCtrl(main_), MAIN_LANG_EN);
  EXPECT_EQ(CountEvents(main_, MAIN_LANG_EN, EVENT_COMMIT), 1);
  EXPECT_EQ(CtrlInt(main_, MAIN_LANG_EN), 1);
  // The group is left with the next Tab, and entered again at its checked buttons.
  SetCtrlVal(main_, MAIN_LANG_FR, 0);
  PressKey(main_, 0, "Tab");
  EXPECT_EQ(GetActiveCtrl(main_), MAIN_SEARCH);
  PressKey(main_, 0, "Shift+Tab");
  EXPECT_EQ(GetActiveCtrl(main_), MAIN_LANG_EN);
  EXPECT_EQ(RecordedEvents().size(), 1u);
}

TEST_F(Win32Panels, SerialCallbacksComeThroughTheLoopApartFromPanelCalls) {
  std::atomic<int> ran{0};
  std::thread watcher([&] {
    QueueSerialTask([&] { ++ran; });
    SetCtrlVal(main_, MAIN_LOG, "queued\n");
  });
  watcher.join();
  EXPECT_EQ(FlushPanelCalls(), 0);
  EXPECT_EQ(CtrlText(main_, MAIN_LOG), "queued\n");
  EXPECT_EQ(ran.load(), 0) << "FlushPanelCalls runs no serial callback";
  EXPECT_TRUE(WaitUntil([&] { return ran.load() == 1; }));

  // A message popup's own loop runs them too.
  MessagePopupAnswerer answerer;
  answerer.AnswerWhen([&] { return ran.load() == 2; });
  std::thread late([&] {
    Sleep(100);
    QueueSerialTask([&] { ++ran; });
  });
  MessagePopup("Error", "waiting");
  late.join();
  EXPECT_EQ(ran.load(), 2);
}

TEST(Win32Loop, WindowsOwnQuitMessageEndsEveryLoop) {
  int inner = -1;
  RunSoon([&] {
    RunSoon([] { PostQuitMessage(4); });
    inner = RunUserInterface();
  });
  EXPECT_EQ(RunUserInterface(), 4);
  EXPECT_EQ(inner, 4);
  MSG left;
  EXPECT_FALSE(PeekMessageW(&left, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) << "the outermost loop keeps it";
}

TEST_F(Win32Panels, ANewDpiScalesTheWindowAndEveryControl) {
  auto panel = static_cast<HWND>(PanelWidget(main_));
  auto quit = static_cast<HWND>(CtrlWidget(main_, MAIN_QUIT));
  const UINT dpi = GetDpiForWindow(panel);
  RECT client{}, button{};
  GetClientRect(panel, &client);
  EXPECT_EQ(client.right, MulDiv(720, dpi, 96));
  EXPECT_EQ(client.bottom, MulDiv(468, dpi, 96));
  const auto fontHeight = [](HWND control) {
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
    return std::abs(font.lfHeight);
  };
  const LONG before = fontHeight(quit);

  // As when the window is moved to a screen of half as many dots per inch again (a larger window
  // would not fit the test's screen).
  const UINT larger = dpi * 3 / 2;
  RECT suggested{10, 10, 10 + MulDiv(720, larger, 96), 10 + MulDiv(468, larger, 96)};
  SendMessageW(panel, WM_DPICHANGED, MAKEWPARAM(larger, larger), reinterpret_cast<LPARAM>(&suggested));
  GetClientRect(panel, &client);
  EXPECT_EQ(client.right, MulDiv(720, larger, 96));
  EXPECT_EQ(client.bottom, MulDiv(468, larger, 96));
  GetWindowRect(quit, &button);
  MapWindowPoints(nullptr, panel, reinterpret_cast<POINT*>(&button), 2);
  EXPECT_EQ(button.left, MulDiv(584, larger, 96));
  EXPECT_EQ(button.right, MulDiv(584 + 124, larger, 96));
  EXPECT_NEAR(fontHeight(quit), before * 3 / 2, 1);
}

// The size `text` takes in the control's own font, on one line or wrapped to `width`.
SIZE TextSize(HWND control, const std::wstring& text, UINT flags, int width = 0) {
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  RECT box{0, 0, width, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, flags | DT_CALCRECT);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return {box.right, box.bottom};
}

std::wstring WindowTextOf(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Whether everything the control shows fits its window, with room for what goes beside its text.
void ExpectFits(int panel, int id) {
  auto control = static_cast<HWND>(CtrlWidget(panel, id));
  ASSERT_NE(control, nullptr);
  const UINT dpi = GetDpiForWindow(control);
  auto scaled = [dpi](int pixels) { return MulDiv(pixels, static_cast<int>(dpi), 96); };
  RECT box{};
  GetClientRect(control, &box);
  const std::string kind = CtrlKind(panel, id);
  const DrawnState* drawn = DrawnOf(control);
  const UINT line = DT_SINGLELINE | DT_NOPREFIX;
  int needed = 0;
  if (kind == "command") {  // the mnemonic's '&' takes no room; the icon and the button's edges do
    needed = TextSize(control, WindowTextOf(control), DT_SINGLELINE).cx + scaled(16 + 4 + 12);
  } else if (kind == "radio") {
    needed = GetSystemMetricsForDpi(SM_CXMENUCHECK, dpi) + scaled(6) + TextSize(control, WindowTextOf(control), DT_SINGLELINE).cx;
  } else if (kind == "text" && drawn == nullptr) {  // a selectable text: a one-line edit box
    needed = TextSize(control, WindowTextOf(control), line).cx + scaled(4);
  } else if (kind == "text") {
    needed = TextSize(control, drawn->text, line).cx + (drawn->frame ? scaled(8) : 0);
    EXPECT_LE(TextSize(control, drawn->text, line).cy, box.bottom) << CtrlName(panel, id);
  } else if (kind == "caption") {
    EXPECT_LE(TextSize(control, drawn->text, DT_WORDBREAK | DT_NOPREFIX, box.right).cy, box.bottom) << CtrlName(panel, id);
  } else if (kind == "lamp") {
    needed = scaled(2 + 18 + 8) + TextSize(control, drawn->text, line).cx;
  } else if (kind == "numeric") {
    needed = scaled(drawn->fieldWidth + 6) + TextSize(control, drawn->text, line).cx;
  }
  EXPECT_LE(needed, box.right) << CtrlName(panel, id) << " (" << Utf8OfWide(WindowTextOf(control)) << ")";
}

TEST(Win32Layout, EveryLanguageFitsItsControlsInWindowsOwnFonts) {
  const std::filesystem::path settings = std::filesystem::temp_directory_path() / "qelt5-layout";
  std::filesystem::create_directories(settings);
  SetProjectDirOverride(Utf8OfWide(settings.wstring()));
  RegisterLoaderCallbacks();
  ASSERT_EQ(StartUp(), 0);
  const int main = state.mainPanel;
  const int help = LoadPanel(0, "loaderQelt5.uir", HELP);
  const int pack = LoadPanel(0, "loaderQelt5.uir", PACK);
  ASSERT_GT(help, 0);
  ASSERT_GT(pack, 0);
  DisplayPanel(main);
  // The widest values the main panel shows during an update.
  SetCtrlVal(main, MAIN_KBYTES, 16383.9);
  SetCtrlAttribute(main, MAIN_KBYTES, ATTR_LABEL_TEXT, "/ 16384.0 Ko");
  SetCtrlVal(main, MAIN_ELAPSED, "100:07");
  SetCtrlAttribute(main, MAIN_ELAPSED, ATTR_TEXT_BOLD, 1);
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
    SCROLLINFO scroll{};
    scroll.cbSize = sizeof scroll;
    scroll.fMask = SIF_ALL;
    GetScrollInfo(static_cast<HWND>(CtrlWidget(help, HELP_TEXT)), SB_VERT, &scroll);
    EXPECT_LT(scroll.nMax, static_cast<int>(scroll.nPage)) << "the instructions need scrolling";
    RemovePopup(0);
  }
  for (int id = PACK_FR; id <= PACK_ES; ++id) ExpectFits(pack, id);
  DiscardPanel(help);
  DiscardPanel(pack);
  ShutDown();
  SetProjectDirOverride("");
  std::filesystem::remove_all(settings);
}

TEST(Win32Settings, TheUsersFolderIsTheRoamingApplicationData) {
  wchar_t appData[MAX_PATH * 4] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"APPDATA", appData, MAX_PATH * 4), 0u);
  EXPECT_EQ(UserConfigDir(), Utf8OfWide(appData) + "\\qelt5-loader");

  const std::filesystem::path root = std::filesystem::temp_directory_path() / L"qelt5 réglages 日本";
  const std::string nested = Utf8OfWide((root / L"ü" / L"qelt5-loader").wstring());
  EXPECT_FALSE(IsWritableDirectory(nested));
  EXPECT_EQ(MakeDirectory(nested), 0);
  EXPECT_TRUE(IsWritableDirectory(nested));
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(WideOfUtf8(nested)))) << "the check leaves nothing behind";
  std::filesystem::remove_all(root);
}

}  // namespace

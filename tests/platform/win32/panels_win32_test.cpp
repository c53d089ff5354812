// What only the Win32 panel layer does: radio groups as Windows dialogs have them, the serial
// layer's callbacks on a queue of their own, Windows' own quit message, the layout following the
// window's DPI, the settings folder.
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
#include "platform/win32/panels_win32.h"
#include "platform/file.h"

namespace {

// Every test starts on a freshly loaded main panel whose events go to a recorder, so a test can
// count exactly which controls reported something.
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
  // With FR cleared by hand, EN is the one checked button left, so Shift+Tab has a single place to
  // enter the group.
  PressKey(main_, 0, "Tab");
  EXPECT_EQ(GetActiveCtrl(main_), MAIN_SEARCH);
  PressKey(main_, 0, "Shift+Tab");
  EXPECT_EQ(GetActiveCtrl(main_), MAIN_LANG_EN);
  // The one event is the commit from Down; both moves by Tab and the SetCtrlVal add none.
  EXPECT_EQ(RecordedEvents().size(), 1u);
}

TEST_F(Win32Panels, SerialCallbacksComeThroughTheLoopApartFromPanelCalls) {
  std::atomic<int> ran{0};
  std::thread watcher([&] {
    QueueSerialTask([&] { ++ran; });
    SetCtrlVal(main_, MAIN_LOG, "queued\n");
  });
  // Joining first guarantees that the task and the log text are both queued before the flush, so
  // the zero count below cannot come from a late thread.
  watcher.join();
  EXPECT_EQ(FlushPanelCalls(), 0);
  EXPECT_EQ(CtrlText(main_, MAIN_LOG), "queued\n");
  EXPECT_EQ(ran.load(), 0) << "FlushPanelCalls runs no serial callback";
  EXPECT_TRUE(WaitUntil([&] { return ran.load() == 1; }));

  // A message popup's own loop runs them too.
  MessagePopupAnswerer answerer;
  // The popup is answered only after its own loop has run the late task; if that loop ignored
  // serial tasks, MessagePopup would not return.
  answerer.AnswerWhen([&] { return ran.load() == 2; });
  std::thread late([&] {
    // The pause gives the popup time to open, so the task arrives while the popup's loop is the
    // one running.
    Sleep(100);
    QueueSerialTask([&] { ++ran; });
  });
  MessagePopup("Error", "waiting");
  late.join();
  EXPECT_EQ(ran.load(), 2);
}

// The outer loop runs a task that enters a second loop, and the quit is posted inside that one.
// Code 4 must come back from both, so the inner loop has to pass the quit on; -1 would mean it
// never returned.
TEST(Win32Loop, WindowsOwnQuitMessageEndsEveryLoop) {
  int inner = -1;
  RunSoon([&] {
    RunSoon([] { PostQuitMessage(4); });
    inner = RunUserInterface();
  });
  EXPECT_EQ(RunUserInterface(), 4);
  EXPECT_EQ(inner, 4);
  // A quit message still in the thread's queue would end the next loop started on this thread.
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
    // lfHeight is negative when it gives a character height, hence the absolute value.
    return std::abs(font.lfHeight);
  };
  const LONG before = fontHeight(quit);

  // As when the window is moved to a screen of half as many dots per inch again (a larger window
  // would not fit the test's screen).
  const UINT larger = dpi * 3 / 2;
  RECT suggested{10, 10, 10 + MulDiv(720, larger, 96), 10 + MulDiv(468, larger, 96)};
  // SendMessageW returns once the panel has handled the change, so sizes can be read at once. From
  // 96 DPI, larger is 144: the client becomes 1080 by 702 and the button spans 876 to 1062.
  SendMessageW(panel, WM_DPICHANGED, MAKEWPARAM(larger, larger), reinterpret_cast<LPARAM>(&suggested));
  GetClientRect(panel, &client);
  EXPECT_EQ(client.right, MulDiv(720, larger, 96));
  EXPECT_EQ(client.bottom, MulDiv(468, larger, 96));
  GetWindowRect(quit, &button);
  // A RECT is mapped as two points, from screen to panel client coordinates.
  MapWindowPoints(nullptr, panel, reinterpret_cast<POINT*>(&button), 2);
  EXPECT_EQ(button.left, MulDiv(584, larger, 96));
  EXPECT_EQ(button.right, MulDiv(584 + 124, larger, 96));
  // One unit of slack covers rounding: a height of 15 gives 22 by integer division, but 22.5 when
  // scaled exactly.
  EXPECT_NEAR(fontHeight(quit), before * 3 / 2, 1);
}

TEST(Win32Settings, TheUsersFolderIsTheRoamingApplicationData) {
  wchar_t appData[MAX_PATH * 4] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"APPDATA", appData, MAX_PATH * 4), 0u);
  EXPECT_EQ(UserConfigDir(), Utf8OfWide(appData) + "\\qelt5-loader");

  const std::filesystem::path root = std::filesystem::temp_directory_path() / L"qelt5 réglages 日本";
  const std::string nested = Utf8OfWide((root / L"ü" / L"qelt5-loader").wstring());
  // Neither the root nor its subfolders exist yet, so MakeDirectory must create the whole chain,
  // with names outside ASCII surviving the UTF-8 conversion.
  EXPECT_FALSE(IsWritableDirectory(nested));
  EXPECT_EQ(MakeDirectory(nested), 0);
  EXPECT_TRUE(IsWritableDirectory(nested));
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(WideOfUtf8(nested)))) << "the check leaves nothing behind";
  std::filesystem::remove_all(root);
}

}  // namespace

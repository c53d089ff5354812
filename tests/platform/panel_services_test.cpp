// Panel services as the loader relies on them, on whichever panel layer this program is built
// with (Qt Widgets offscreen on Linux, Win32 under Wine): the resource file against
// loaderQelt5.h, values and attributes, events from mouse and keyboard, timers, threads, popups.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gui/loaderQelt5.h"
#include "gui_support.h"
#include "platform/file.h"
#include "platform/panels.h"
#include "platform/panels_shared.h"

namespace {

// Drives the panel layer through the calls the loader makes and checks what comes back. The
// PanelServices fixture installs recording callbacks, loads the three panels anew for each of its
// tests, and takes them down afterwards; a test then acts on a control and either reads its value
// or attribute back or counts the recorded events. Calls made on a worker thread are queued and
// take effect when the panel thread dispatches them, so those tests join the worker first and then
// wait or flush. Tests that need a file or folder of their own use ScratchFolder instead of the
// fixture's panels.
constexpr const char* kResource = "loaderQelt5.uir";

// A folder of its own under the system's temporary folder, with a non-ASCII name so that every
// path through the panel services is UTF-8 all the way.
class ScratchFolder {
 public:
  ScratchFolder() {
    // The clock count gives each folder its own name, so a folder left behind by one run is not
    // picked up by the next.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // Building the path from char8_t text makes std::filesystem read the bytes as UTF-8 on every
    // platform; plain char would be taken in the native narrow encoding on Windows. The cast of
    // the stamp is harmless because decimal digits are ASCII.
    path_ = std::filesystem::temp_directory_path() /
            std::filesystem::path(u8"qelt5 panels été 日本 " + std::u8string(reinterpret_cast<const char8_t*>(
                                                                 std::to_string(stamp).c_str())));
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing; an exception leaving a
    // destructor would end the whole test program.
    std::filesystem::remove_all(path_, ignored);
  }
  // The UTF-8 path of `name` in the folder, written with `content`.
  std::string Write(const std::string& name, const std::string& content) const {
    const std::filesystem::path file = path_ / name;
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the caller passes the path to LoadPanel. Binary mode keeps "\n" as written on Windows
    // too.
    std::ofstream(file, std::ios::binary) << content;
    return Utf8OfPath(file);
  }
  std::string PathOf(const std::string& name) const { return Utf8OfPath(path_ / name); }
  std::string Path() const { return Utf8OfPath(path_); }

 private:
  std::filesystem::path path_;
};

// Loads the three panels of the real resource file, with recorders behind the callback names.
class PanelServices : public ::testing::Test {
 protected:
  void SetUp() override {
    // Callback names in the resource file are resolved while a panel loads, and an unknown one
    // makes LoadPanel fail, so the recorders have to be registered before the three loads.
    InstallRecordingCallbacks();
    main_ = LoadPanel(0, kResource, MAIN);
    help_ = LoadPanel(0, kResource, HELP);
    pack_ = LoadPanel(0, kResource, PACK);
    // The handles are checked only after all three loads. A fatal failure here skips the test body
    // but TearDown still runs, which is why it tests each handle before discarding it.
    ASSERT_GT(main_, 0);
    ASSERT_GT(help_, 0);
    ASSERT_GT(pack_, 0);
  }
  void TearDown() override {
    // Several tests end with a popup still installed, for example the pack popup after Return, so
    // popups come off before their panels are discarded.
    RemovePopup(1);
    for (int panel : {main_, help_, pack_}) {
      if (panel > 0) DiscardPanel(panel);
    }
    FlushDeletedPanels();
  }
  // These readers use EXPECT rather than ASSERT because they return a value. If the read fails,
  // the failure is recorded and the caller gets the starting value: an empty string here, -1 in
  // the integer readers, which cannot pass for an off lamp or a cleared attribute.
  std::string Text(int panel, int control) {
    std::string text;
    EXPECT_EQ(GetCtrlVal(panel, control, &text), 0);
    return text;
  }
  std::string LabelOf(int panel, int control) {
    std::string text;
    EXPECT_EQ(GetCtrlAttribute(panel, control, ATTR_LABEL_TEXT, &text), 0);
    return text;
  }
  int Int(int panel, int control) {
    int value = -1;
    EXPECT_EQ(GetCtrlVal(panel, control, &value), 0);
    return value;
  }
  int IntAttribute(int panel, int control, int attribute) {
    int value = -1;
    EXPECT_EQ(GetCtrlAttribute(panel, control, attribute, &value), 0);
    return value;
  }
  int main_ = 0, help_ = 0, pack_ = 0;
};

TEST_F(PanelServices, ResourceHoldsEveryControlOfTheHeaderWithItsKind) {
  // Control ids count only within their own panel, so each row carries the panel's resource number
  // as well as the id. The name and kind are compared with what the loaded resource says, which
  // catches a header and a resource file that have drifted apart.
  struct Expected {
    int resource;
    int id;
    const char* name;
    const char* kind;
  };
  const Expected expected[] = {
      {PACK, PACK_OK, "PACK_OK", "command"},          {PACK, PACK_FR, "PACK_FR", "radio"},
      {PACK, PACK_DE, "PACK_DE", "radio"},            {PACK, PACK_IT, "PACK_IT", "radio"},
      {PACK, PACK_ES, "PACK_ES", "radio"},            {HELP, HELP_TEXT, "HELP_TEXT", "textbox"},
      {MAIN, MAIN_SEARCH, "MAIN_SEARCH", "command"},  {MAIN, MAIN_QUIT, "MAIN_QUIT", "command"},
      {MAIN, MAIN_STOP, "MAIN_STOP", "command"},      {MAIN, MAIN_TIMER, "MAIN_TIMER", "timer"},
      {MAIN, MAIN_ELAPSED, "MAIN_ELAPSED", "text"},   {MAIN, MAIN_LOG, "MAIN_LOG", "textbox"},
      {MAIN, MAIN_PROGRESS, "MAIN_PROGRESS", "gauge"}, {MAIN, MAIN_KBYTES, "MAIN_KBYTES", "numeric"},
      {MAIN, MAIN_ERASE_LED, "MAIN_ERASE_LED", "lamp"}, {MAIN, MAIN_PROGRAM_LED, "MAIN_PROGRAM_LED", "lamp"},
      {MAIN, MAIN_BATTERY, "MAIN_BATTERY", "caption"}, {MAIN, MAIN_BOOT_LED, "MAIN_BOOT_LED", "lamp"},
      {MAIN, MAIN_ACTIVITY, "MAIN_ACTIVITY", "activity"}, {MAIN, MAIN_DURATION, "MAIN_DURATION", "text"},
      {MAIN, MAIN_LANG_FR, "MAIN_LANG_FR", "radio"},  {MAIN, MAIN_LANG_EN, "MAIN_LANG_EN", "radio"},
      {MAIN, MAIN_LANG_DE, "MAIN_LANG_DE", "radio"},  {MAIN, MAIN_LANG_ES, "MAIN_LANG_ES", "radio"},
      {MAIN, MAIN_LANG_IT, "MAIN_LANG_IT", "radio"},  {MAIN, MAIN_CONTACT, "MAIN_CONTACT", "text"},
  };
  for (const Expected& e : expected) {
    // Anything that is neither MAIN nor HELP falls through to the pack panel; rows for a fourth
    // panel would need a branch of their own.
    const int panel = e.resource == MAIN ? main_ : e.resource == HELP ? help_ : pack_;
    EXPECT_EQ(CtrlName(panel, e.id), e.name) << "id " << e.id;
    EXPECT_EQ(CtrlKind(panel, e.id), e.kind) << e.name;
  }
  // The language buttons stand at id - 18 = language index, the pack buttons at id - 4.
  EXPECT_EQ(MAIN_LANG_IT - MAIN_LANG_FR, 4);
  // Code that computes a control id from an index needs these ids to be consecutive. With PACK_FR
  // at 4, PACK_ES must be 7, giving the pack indexes 0 to 3; the loops over radio buttons in the
  // next test rely on the same spacing.
  EXPECT_EQ(PACK_ES - PACK_FR, 3);
}

TEST_F(PanelServices, PanelsStartInFrenchAndIdle) {
  EXPECT_EQ(LabelOf(main_, MAIN_BOOT_LED), "Boot : Off");
  EXPECT_EQ(Int(main_, MAIN_BOOT_LED), 0);
  EXPECT_EQ(LabelOf(main_, MAIN_PROGRESS), "0 %");
  EXPECT_EQ(Int(main_, MAIN_PROGRESS), 0);
  EXPECT_EQ(IntAttribute(main_, MAIN_PROGRESS, ATTR_FILL_COLOR), VAL_RED);
  EXPECT_EQ(LabelOf(main_, MAIN_KBYTES), "Ko");
  EXPECT_EQ(Text(main_, MAIN_ELAPSED), "00:00");
  EXPECT_EQ(Text(main_, MAIN_LOG), "");
  EXPECT_EQ(IntAttribute(main_, MAIN_ACTIVITY, ATTR_VISIBLE), 0);
  // ATTR_LABEL_TEXT gives the label back as it was set, with the "__" shortcut mark still in it;
  // what the user sees is checked separately through ShownText.
  EXPECT_EQ(LabelOf(main_, MAIN_QUIT), "__Quitter");
  EXPECT_EQ(Text(main_, MAIN_DURATION), "Durée : 4 minutes");
  EXPECT_EQ(LabelOf(main_, MAIN_BATTERY), "Les batteries doivent être chargées pour effectuer la mise à jour");
  EXPECT_EQ(Int(main_, MAIN_LANG_FR), 1);
  for (int id = MAIN_LANG_EN; id <= MAIN_LANG_IT; ++id) EXPECT_EQ(Int(main_, id), 0) << id;
  EXPECT_EQ(Int(pack_, PACK_FR), 1);
  for (int id = PACK_DE; id <= PACK_ES; ++id) EXPECT_EQ(Int(pack_, id), 0) << id;
  double interval = 0.0;
  EXPECT_EQ(GetCtrlAttribute(main_, MAIN_TIMER, ATTR_INTERVAL, &interval), 0);
  // The interval is in seconds, so an enabled timer ticks about ten times a second. The waits in
  // the timer tests are chosen against this value.
  EXPECT_DOUBLE_EQ(interval, 0.1);
  EXPECT_EQ(IntAttribute(main_, MAIN_TIMER, ATTR_ENABLED), 0);
}

TEST(PanelResourceErrors, BadFilesAndNamesGiveANegativeResultAndSayWhy) {
  InstallRecordingCallbacks();
  ScratchFolder folder;
  // The control object is left without its closing brace so that a case can add another key, such
  // as a callback, before closing it. The panel text below likewise stops inside the controls
  // array, and "}]}]}" then closes the control, the controls, the panel, the panels and the root.
  const std::string control = R"({"id": 2, "name": "B", "kind": "command", "geometry": [0, 0, 50, 20])";
  const std::string panel = R"({"panels": [{"resource": 1, "name": "P", "size": [100, 100], "controls": [)";
  struct Case {
    const char* what;
    std::string content;  // "-" : no file at all
    int resource;
    int expected;
  };
  // Each row departs from a loadable file in one respect, so its error code can be put down to
  // that alone. In the control outside the panel, for instance, 90 + 50 = 140 goes past the
  // panel's size of 100. The unknown resource row has a well-formed file and asks for number 9
  // where only 1 exists.
  const Case cases[] = {
      {"missing file", "-", 1, PANEL_ERROR_FILE},
      {"not JSON", "{ panels: ", 1, PANEL_ERROR_FORMAT},
      {"no panels array", R"({"panel": []})", 1, PANEL_ERROR_FORMAT},
      {"unknown resource", panel + control + "}]}]}", 9, PANEL_ERROR_RESOURCE},
      {"unknown kind", panel + R"({"id": 2, "name": "B", "kind": "knob", "geometry": [0, 0, 9, 9]}]}]})", 1,
       PANEL_ERROR_FORMAT},
      {"control without id", panel + R"({"name": "B", "kind": "command", "geometry": [0, 0, 9, 9]}]}]})", 1,
       PANEL_ERROR_FORMAT},
      {"duplicate id", panel + control + "}," + control + "}]}]}", 1, PANEL_ERROR_FORMAT},
      {"control outside panel", panel + R"({"id": 2, "name": "B", "kind": "text", "geometry": [90, 0, 50, 9]}]}]})",
       1, PANEL_ERROR_FORMAT},
      {"timer too slow", panel + R"({"id": 2, "name": "T", "kind": "timer", "interval": 5}]}]})", 1,
       PANEL_ERROR_FORMAT},
      {"unknown control callback", panel + control + R"(, "callback": "NoSuchCallback"}]}]})", 1,
       PANEL_ERROR_CALLBACK},
      {"unknown panel callback",
       R"({"panels": [{"resource": 1, "name": "P", "size": [100, 100], "callback": "Nope", "controls": []}]})", 1,
       PANEL_ERROR_CALLBACK},
  };
  // Where the panel layer also shows load errors in message boxes, LoadPanel would wait for
  // somebody to press a button; the answerer closes each box and keeps its text for the check
  // below.
  MessagePopupAnswerer answerer;
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "case" + std::to_string(++n) + ".uir";
    const std::string path = c.content == "-" ? folder.PathOf(name) : folder.Write(name, c.content);
    // Capture surrounds the one call, so the text holds this case's message and nothing from the
    // cases before it. The message must contain the full path, not just the file name.
    testing::internal::CaptureStderr();
    const int result = LoadPanel(0, path.c_str(), c.resource);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.expected) << c.what;
    EXPECT_NE(said.find(path), std::string::npos) << c.what << ": " << said;
    if (kPanelErrorsInMessageBoxes) {
      // n was raised at the top of the loop, so the count matches only if each case so far showed
      // exactly one box: one after the first case, two after the second.
      ASSERT_EQ(answerer.count(), static_cast<size_t>(n)) << c.what;
      EXPECT_NE(answerer.messages().back().text.find(path), std::string::npos) << c.what;
    }
  }
  // The good control alone loads, so the cases above fail for the reason they name.
  const std::string good = folder.Write("good.uir", panel + control + R"(, "callback": "Transfert"}]}]})");
  const int handle = LoadPanel(0, good.c_str(), 1);
  EXPECT_GT(handle, 0);
  DiscardPanel(handle);
  FlushDeletedPanels();
}

TEST_F(PanelServices, TextBoxAppendsAndResetReplacesWithLineBreaksForCarriageReturns) {
  ASSERT_EQ(SetCtrlVal(main_, MAIN_LOG, "START : "), 0);
  SetCtrlVal(main_, MAIN_LOG, "START OK\r");
  // The "\r" that ended the previous call and the "\n" that starts this one are a single line
  // break, so the box has to remember a trailing carriage return between calls. A "\r\n" inside
  // one call also gives one break, and so does the lone "\r" before "Qelt5".
  SetCtrlVal(main_, MAIN_LOG, "\nLOAD CRC\r\nLOAD DATA\rQelt5 ñ ü é ó\n");
  EXPECT_EQ(Text(main_, MAIN_LOG), "START : START OK\nLOAD CRC\nLOAD DATA\nQelt5 ñ ü é ó\n");
  ASSERT_EQ(ResetTextBox(main_, MAIN_LOG, "fresh"), 0);
  EXPECT_EQ(Text(main_, MAIN_LOG), "fresh");
  ResetTextBox(main_, MAIN_LOG, "");
  EXPECT_EQ(Text(main_, MAIN_LOG), "");
  // A long log stays scrolled to its end.
  DisplayPanel(main_);
  for (int i = 0; i < 200; ++i) SetCtrlVal(main_, MAIN_LOG, "Block " + std::to_string(i) + "\n");
  EXPECT_TRUE(ScrolledToEnd(main_, MAIN_LOG));
}

TEST_F(PanelServices, TextBoxKeepsItsLastTwentyThousandLines) {
  std::string lines;
  for (int i = 0; i < 20005; ++i) lines += "line " + std::to_string(i) + "\n";
  // The first call already goes beyond the limit by itself, and the second goes beyond it again
  // with mixed line endings, so trimming is tried on one large text and on a small addition.
  SetCtrlVal(main_, MAIN_LOG, lines);
  SetCtrlVal(main_, MAIN_LOG, "line 20005\rline 20006\r\nlast");
  // 20008 lines and the last one open: the first eight go.
  const std::string text = Text(main_, MAIN_LOG);
  EXPECT_EQ(text.substr(0, 8), "line 8\nl");
  // The tail is 11 + 11 + 4 = 26 characters: two numbered lines with their breaks, then "last"
  // without one.
  EXPECT_EQ(text.substr(text.size() - 26), "line 20005\nline 20006\nlast");
}

// A port that streams without a line end: the box keeps the newest text and never more than its
// cap, and breaks the endless line so that each append stays quick; what follows a break is
// indented, so that it cannot read as a line of the program's own.
TEST_F(PanelServices, TextBoxKeepsTheNewestTextUpToItsCapInLinesOfBoundedLength) {
  // In pieces larger than a read's, so that Wine's edit box, slow at this size, gets few appends.
  constexpr std::size_t kPiece = 5000;
  int pieces = 0;
  for (std::size_t written = 0; written < 3u * kTextBoxCharacterCap / 2; written += kPiece, ++pieces) {
    std::string text = "<" + std::to_string(pieces) + ">";
    text.resize(kPiece, '-');
    SetCtrlVal(main_, MAIN_LOG, text);
  }
  SetCtrlVal(main_, MAIN_LOG, "Operation successful ...\n");
  const std::string kept = Text(main_, MAIN_LOG);
  EXPECT_LE(kept.size(), static_cast<std::size_t>(kTextBoxCharacterCap));
  EXPECT_GE(kept.size(), static_cast<std::size_t>(kTextBoxTrimmedSize) / 2);
  EXPECT_EQ(kept.find("<0>"), std::string::npos);  // the oldest went first
  EXPECT_NE(kept.find("<" + std::to_string(pieces - 1) + ">"), std::string::npos);
  std::size_t from = 0, longest = 0;
  for (std::size_t end; (end = kept.find('\n', from)) != std::string::npos; from = end + 1) {
    longest = std::max(longest, end - from);
    EXPECT_NE(kept.compare(from, std::string::npos, "Operation successful ...\n"), 0) << "a line of its own";
  }
  EXPECT_LE(longest, static_cast<std::size_t>(kTextBoxLineLength));
  EXPECT_EQ(kept.substr(kept.size() - 25), "Operation successful ...\n");
  EXPECT_NE(kept.substr(kept.size() - 29, 4), "\n   ");  // it went on the endless line, as before

  // Lines of the program's own length go on to the cap as lines always did.
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += std::string(400, 'x') + "\r\n";
  for (int i = 0; i < 30; ++i) SetCtrlVal(main_, MAIN_LOG, lines);
  SetCtrlVal(main_, MAIN_LOG, "last line\n");
  const std::string after = Text(main_, MAIN_LOG);
  EXPECT_LE(after.size(), static_cast<std::size_t>(kTextBoxCharacterCap));
  EXPECT_EQ(after.substr(after.size() - 411), std::string(400, 'x') + "\nlast line\n");
}

TEST_F(PanelServices, ValuesAndAttributesReadBack) {
  SetCtrlVal(main_, MAIN_PROGRESS, 37);
  SetCtrlAttribute(main_, MAIN_PROGRESS, ATTR_LABEL_TEXT, "37 %");
  SetCtrlAttribute(main_, MAIN_PROGRESS, ATTR_FILL_COLOR, VAL_GREEN);
  EXPECT_EQ(Int(main_, MAIN_PROGRESS), 37);
  EXPECT_EQ(LabelOf(main_, MAIN_PROGRESS), "37 %");
  EXPECT_EQ(IntAttribute(main_, MAIN_PROGRESS, ATTR_FILL_COLOR), VAL_GREEN);
  // A gauge value above its range is held at 100 rather than refused.
  SetCtrlVal(main_, MAIN_PROGRESS, 250);
  EXPECT_EQ(Int(main_, MAIN_PROGRESS), 100);

  SetCtrlVal(main_, MAIN_KBYTES, 12.5);
  double kbytes = 0;
  EXPECT_EQ(GetCtrlVal(main_, MAIN_KBYTES, &kbytes), 0);
  EXPECT_DOUBLE_EQ(kbytes, 12.5);

  SetCtrlVal(main_, MAIN_BOOT_LED, 1);
  SetCtrlAttribute(main_, MAIN_BOOT_LED, ATTR_LABEL_TEXT, "Boot : On - COM4 detected");
  EXPECT_EQ(Int(main_, MAIN_BOOT_LED), 1);
  EXPECT_EQ(LabelOf(main_, MAIN_BOOT_LED), "Boot : On - COM4 detected");

  SetCtrlAttribute(main_, MAIN_ACTIVITY, ATTR_VISIBLE, 1);
  SetCtrlVal(main_, MAIN_ACTIVITY, 7);
  EXPECT_EQ(IntAttribute(main_, MAIN_ACTIVITY, ATTR_VISIBLE), 1);
  EXPECT_EQ(Int(main_, MAIN_ACTIVITY), 7);

  SetCtrlVal(main_, MAIN_ELAPSED, "03:07");
  SetCtrlAttribute(main_, MAIN_ELAPSED, ATTR_TEXT_COLOR, VAL_RED);
  SetCtrlAttribute(main_, MAIN_ELAPSED, ATTR_TEXT_BOLD, 1);
  EXPECT_EQ(Text(main_, MAIN_ELAPSED), "03:07");
  EXPECT_EQ(IntAttribute(main_, MAIN_ELAPSED, ATTR_TEXT_COLOR), VAL_RED);
  EXPECT_EQ(IntAttribute(main_, MAIN_ELAPSED, ATTR_TEXT_BOLD), 1);

  SetCtrlAttribute(main_, MAIN_BATTERY, ATTR_LABEL_TEXT, "Die Batterien müssen aufgeladen werden");
  EXPECT_EQ(LabelOf(main_, MAIN_BATTERY), "Die Batterien müssen aufgeladen werden");

  SetCtrlAttribute(main_, MAIN_STOP, ATTR_DIMMED, 1);
  EXPECT_EQ(IntAttribute(main_, MAIN_STOP, ATTR_DIMMED), 1);
  EXPECT_FALSE(ControlEnabled(main_, MAIN_STOP));

  SetCtrlVal(main_, MAIN_LANG_DE, 1);
  EXPECT_EQ(Int(main_, MAIN_LANG_DE), 1);
  EXPECT_EQ(Int(main_, MAIN_LANG_FR), 1) << "radio buttons are not exclusive: the program switches them";

  SetPanelAttribute(main_, ATTR_TITLE, "Loader QELT5 for ZQT6610/ZQT6611 version 1.07");
  std::string title;
  EXPECT_EQ(GetPanelAttribute(main_, ATTR_TITLE, &title), 0);
  EXPECT_EQ(title, "Loader QELT5 for ZQT6610/ZQT6611 version 1.07");

  // Three kinds of refusal have their own codes: a command button exists but takes no value, 99 is
  // no control of this panel, and 12345 is no loaded panel.
  EXPECT_EQ(SetCtrlVal(main_, MAIN_SEARCH, 1), PANEL_ERROR_TYPE);
  EXPECT_EQ(SetCtrlVal(main_, 99, 1), PANEL_ERROR_CONTROL);
  EXPECT_EQ(SetCtrlVal(12345, MAIN_LOG, "x"), PANEL_ERROR_PANEL);
}

TEST_F(PanelServices, LabelsTurnTheShortcutMarkIntoAMnemonicAndOtherTextsStayPlain) {
  // In button text '&' marks the shortcut letter and "&&" shows one ampersand. So "__" becomes '&'
  // only when a character follows it, as "end__" shows, and an '&' in the label itself is doubled:
  // "__R&D" turns into "&R&&D".
  const struct {
    const char* label;
    const char* shown;
  } cases[] = {
      {"__Quit", "&Quit"}, {"S__tart", "S&tart"}, {"R&D", "R&&D"}, {"__R&D", "&R&&D"},
      {"plain", "plain"},  {"end__", "end__"},    {"__Español", "&Español"},
  };
  for (const auto& c : cases) {
    SetCtrlAttribute(main_, MAIN_QUIT, ATTR_LABEL_TEXT, c.label);
    EXPECT_EQ(ShownText(main_, MAIN_QUIT), c.shown) << c.label;
    EXPECT_EQ(LabelOf(main_, MAIN_QUIT), c.label);
  }
  // An '&' in a lamp's or a caption's text is a character like any other, never a shortcut.
  ASSERT_TRUE(ShowAndActivate(main_));
  SetCtrlAttribute(main_, MAIN_BOOT_LED, ATTR_LABEL_TEXT, "&Zebra");
  SetCtrlAttribute(main_, MAIN_BATTERY, ATTR_LABEL_TEXT, "&Wombat");
  SetCtrlVal(main_, MAIN_ELAPSED, "&Yak");
  for (const char* keys : {"Alt+Z", "Alt+W", "Alt+Y"}) PressKey(main_, 0, keys);
  // A mnemonic may commit a moment after the key press, so the check that nothing happened has to
  // let events run first; looking at once could pass too early.
  ProcessEventsFor(300);
  EXPECT_TRUE(RecordedEvents().empty());
  EXPECT_EQ(LabelOf(main_, MAIN_BOOT_LED), "&Zebra");
}

TEST_F(PanelServices, ClicksKeysAndMnemonicsCommit) {
  ASSERT_TRUE(ShowAndActivate(main_));
  ASSERT_TRUE(ClickControl(main_, MAIN_SEARCH));
  EXPECT_EQ(CountEvents(main_, MAIN_SEARCH, EVENT_COMMIT), 1);

  SetActiveCtrl(main_, MAIN_STOP);
  EXPECT_EQ(GetActiveCtrl(main_), MAIN_STOP);
  PressKey(main_, 0, "Space");
  EXPECT_EQ(CountEvents(main_, MAIN_STOP, EVENT_COMMIT), 1);

  // A mnemonic may animate the press for a moment before it commits.
  PressKey(main_, 0, "Alt+Q");
  EXPECT_TRUE(WaitUntil([&] { return CountEvents(main_, MAIN_QUIT, EVENT_COMMIT) == 1; }));
  SetCtrlAttribute(main_, MAIN_QUIT, ATTR_LABEL_TEXT, "__Beenden");
  PressKey(main_, 0, "Alt+B");
  // Counts add up over the test: the second commit is the one under the new label's letter, which
  // shows that the shortcut follows the label text.
  EXPECT_TRUE(WaitUntil([&] { return CountEvents(main_, MAIN_QUIT, EVENT_COMMIT) == 2; }));

  // A click on a language button turns it on and commits; the program then sets the group.
  ClickControl(main_, MAIN_LANG_ES);
  EXPECT_EQ(CountEvents(main_, MAIN_LANG_ES, EVENT_COMMIT), 1);
  EXPECT_EQ(Int(main_, MAIN_LANG_ES), 1);

  SetCtrlAttribute(main_, MAIN_SEARCH, ATTR_DIMMED, 1);
  ClickControl(main_, MAIN_SEARCH);
  EXPECT_EQ(CountEvents(main_, MAIN_SEARCH, EVENT_COMMIT), 1) << "a dimmed button does not commit";
  EXPECT_EQ(CountEvents(main_, -1, EVENT_TIMER_TICK), 0);
}

TEST_F(PanelServices, DimmingTheFocusedButtonMovesTheFocusOn) {
  ASSERT_TRUE(ShowAndActivate(main_));
  SetActiveCtrl(main_, MAIN_SEARCH);
  SetCtrlAttribute(main_, MAIN_SEARCH, ATTR_DIMMED, 1);
  // With the focus left on a dimmed button the keyboard would have nothing to act on; the Space
  // below proves that the button now focused really receives keys.
  EXPECT_EQ(GetActiveCtrl(main_), MAIN_STOP);
  PressKey(main_, 0, "Space");
  EXPECT_EQ(CountEvents(main_, MAIN_STOP, EVENT_COMMIT), 1);
}

TEST_F(PanelServices, PackPopupTakesItsMnemonicsAndReturnPressesOk) {
  ASSERT_EQ(InstallPopup(pack_), 0);
  ASSERT_TRUE(ShowAndActivate(pack_));
  const struct {
    const char* keys;
    int control;
  } keys[] = {{"Alt+F", PACK_FR}, {"Alt+D", PACK_DE}, {"Alt+I", PACK_IT}, {"Alt+E", PACK_ES}};
  for (const auto& k : keys) {
    PressKey(pack_, 0, k.keys);
    EXPECT_TRUE(WaitUntil([&] { return CountEvents(pack_, k.control, EVENT_COMMIT) == 1; })) << k.keys;
  }
  PressKey(pack_, 0, "Return");
  EXPECT_EQ(CountEvents(pack_, PACK_OK, EVENT_COMMIT), 1);
  // Four mnemonics and one Return make five events in all, so no key press reached a second
  // control or committed twice.
  EXPECT_EQ(RecordedEvents().size(), 5u);
}

// During an update Stop has the focus: Return must not press it, nor any other button of the main
// panel, which has no default button. Space and the shortcuts (with Alt) still press buttons.
TEST_F(PanelServices, ReturnAndLettersAloneArePressingNoButtonOfTheMainPanel) {
  ASSERT_TRUE(ShowAndActivate(main_));
  for (int control : {MAIN_STOP, MAIN_SEARCH, MAIN_QUIT, MAIN_LANG_EN, MAIN_LOG}) {
    SetActiveCtrl(main_, control);
    ASSERT_EQ(GetActiveCtrl(main_), control);
    PressKey(main_, 0, "Return");
    PressKey(main_, 0, "A");  // "__Arrêter", without Alt
  }
  ProcessEventsFor(300);
  EXPECT_TRUE(RecordedEvents().empty()) << RecordedEvents().size() << " events";
  SetActiveCtrl(main_, MAIN_STOP);
  PressKey(main_, 0, "Space");
  EXPECT_EQ(CountEvents(main_, MAIN_STOP, EVENT_COMMIT), 1);
  PressKey(main_, 0, "Alt+A");
  EXPECT_TRUE(WaitUntil([&] { return CountEvents(main_, MAIN_STOP, EVENT_COMMIT) == 2; }));
}

// One Tab stop per group of radio buttons, at its checked one; the arrow keys move round the group
// and choose the button they reach (its commit), never the next button outside the group.
TEST_F(PanelServices, ARadioGroupIsOneTabStopAtItsCheckedButtonAndArrowsChoose) {
  ASSERT_TRUE(ShowAndActivate(main_));
  SetCtrlVal(main_, MAIN_LANG_FR, 0);
  SetCtrlVal(main_, MAIN_LANG_DE, 1);
  SetActiveCtrl(main_, MAIN_QUIT);
  PressKey(main_, 0, "Tab");
  EXPECT_EQ(GetActiveCtrl(main_), MAIN_LOG);
  PressKey(main_, 0, "Tab");
  EXPECT_EQ(GetActiveCtrl(main_), MAIN_LANG_DE);
  PressKey(main_, 0, "Tab");
  EXPECT_EQ(GetActiveCtrl(main_), MAIN_SEARCH) << "the group is left at once";
  PressKey(main_, 0, "Shift+Tab");
  EXPECT_EQ(GetActiveCtrl(main_), MAIN_LANG_DE);
  EXPECT_TRUE(RecordedEvents().empty());

  PressKey(main_, 0, "Down");
  EXPECT_EQ(GetActiveCtrl(main_), MAIN_LANG_ES);
  EXPECT_EQ(Int(main_, MAIN_LANG_ES), 1);
  EXPECT_EQ(CountEvents(main_, MAIN_LANG_ES, EVENT_COMMIT), 1);
  SetCtrlVal(main_, MAIN_LANG_DE, 0);  // as the program does
  PressKey(main_, 0, "Right");
  EXPECT_EQ(GetActiveCtrl(main_), MAIN_LANG_IT);
  PressKey(main_, 0, "Down");  // round the group
  EXPECT_EQ(GetActiveCtrl(main_), MAIN_LANG_FR);
  EXPECT_EQ(CountEvents(main_, MAIN_LANG_FR, EVENT_COMMIT), 1);
  SetCtrlVal(main_, MAIN_LANG_ES, 0);
  SetCtrlVal(main_, MAIN_LANG_IT, 0);
  PressKey(main_, 0, "Up");
  PressKey(main_, 0, "Left");
  EXPECT_EQ(GetActiveCtrl(main_), MAIN_LANG_ES);
  // A button already on takes the focus without a commit of its own.
  SetCtrlVal(main_, MAIN_LANG_DE, 1);
  PressKey(main_, 0, "Up");
  EXPECT_EQ(GetActiveCtrl(main_), MAIN_LANG_DE);
  EXPECT_EQ(CountEvents(main_, MAIN_LANG_DE, EVENT_COMMIT), 0);
  // Nor do the arrows leave a command button for the next one.
  SetActiveCtrl(main_, MAIN_STOP);
  PressKey(main_, 0, "Right");
  PressKey(main_, 0, "Down");
  EXPECT_EQ(GetActiveCtrl(main_), MAIN_STOP);
  EXPECT_EQ(CountEvents(main_, MAIN_STOP, EVENT_COMMIT), 0);
}

// In the pack popup the arrows choose a pack; only OK (Return, its default button) sends one.
TEST_F(PanelServices, PackPopupArrowsChooseAPackAndOnlyOkCommitsIt) {
  ASSERT_EQ(InstallPopup(pack_), 0);
  ASSERT_TRUE(ShowAndActivate(pack_));
  SetActiveCtrl(pack_, PACK_OK);
  PressKey(pack_, 0, "Shift+Tab");
  EXPECT_EQ(GetActiveCtrl(pack_), PACK_FR);
  for (const char* key : {"Down", "Down", "Down", "Down", "Up", "Right", "Left"}) PressKey(pack_, 0, key);
  ProcessEventsFor(200);
  EXPECT_EQ(CountEvents(pack_, PACK_OK, EVENT_COMMIT), 0);
  EXPECT_GE(CountEvents(pack_, PACK_DE, EVENT_COMMIT), 1);
  EXPECT_EQ(CountEvents(pack_, PACK_ES, EVENT_COMMIT), 1);
  PressKey(pack_, 0, "Return");
  EXPECT_EQ(CountEvents(pack_, PACK_OK, EVENT_COMMIT), 1);
}

// What had the focus has it again once a popup or a message above has gone; a shortcut presses
// its button without taking the focus there, so one the program refuses moves nothing.
TEST_F(PanelServices, FocusComesBackAfterAPopupAndStaysWhereItWasAtAShortcut) {
  ASSERT_TRUE(ShowAndActivate(main_));
  SetActiveCtrl(main_, MAIN_LANG_FR);
  ASSERT_EQ(InstallPopup(help_), 0);
  ASSERT_TRUE(ShowAndActivate(help_));
  ASSERT_EQ(RemovePopup(0), 0);
  ASSERT_TRUE(ShowAndActivate(main_));
  EXPECT_EQ(GetActiveCtrl(main_), MAIN_LANG_FR);

  SetActiveCtrl(main_, MAIN_STOP);
  {
    MessagePopupAnswerer answerer;
    EXPECT_EQ(MessagePopup("Erreur", "Fichier introuvable."), 0);
    EXPECT_EQ(answerer.count(), 1u);
  }
  ASSERT_TRUE(ShowAndActivate(main_));
  EXPECT_EQ(GetActiveCtrl(main_), MAIN_STOP);

  PressKey(main_, 0, "Alt+Q");
  EXPECT_TRUE(WaitUntil([&] { return CountEvents(main_, MAIN_QUIT, EVENT_COMMIT) == 1; }));
  EXPECT_EQ(GetActiveCtrl(main_), MAIN_STOP);
  PressKey(main_, 0, "Space");
  EXPECT_EQ(CountEvents(main_, MAIN_STOP, EVENT_COMMIT), 1);
}

TEST_F(PanelServices, CloseBoxAndEscapeOnAPopupOnlyTellThePanelCallback) {
  DisplayPanel(main_);
  ASSERT_TRUE(PressCloseBox(main_));
  EXPECT_EQ(CountEvents(main_, 0, EVENT_CLOSE), 1);
  EXPECT_TRUE(PanelShown(main_)) << "the program decides whether to close";

  InstallPopup(help_);
  ASSERT_TRUE(ShowAndActivate(help_));
  PressKey(help_, 0, "Escape");
  ASSERT_TRUE(PressCloseBox(help_));
  // Escape and the close box each send one EVENT_CLOSE, recorded under control 0 because it goes
  // to the panel's callback and not to a control's.
  EXPECT_EQ(CountEvents(help_, 0, EVENT_CLOSE), 2);
  EXPECT_TRUE(PanelShown(help_));
}

TEST(UserInterfaceLoop, RunsUntilQuitAndReturnsItsResult) {
  int result = 0;
  // A quit request stays recorded until it is taken, so one left by an earlier test is cleared
  // here. Taking consumes it, which is why the second take further down finds nothing.
  TakeQuitRequest(&result);
  // The quit is queued before the loop starts and runs inside it; calling it directly would make
  // the request with no loop running.
  RunSoon([] { QuitUserInterface(7); });
  EXPECT_EQ(RunUserInterface(), 7);
  EXPECT_TRUE(TakeQuitRequest(&result));
  EXPECT_EQ(result, 7);
  EXPECT_FALSE(TakeQuitRequest(&result));
  // Outside a loop the request is only recorded, for tests of the close handling.
  QuitUserInterface(3);
  EXPECT_TRUE(TakeQuitRequest(&result));
  EXPECT_EQ(result, 3);
}

TEST(UserInterfaceLoop, QuitEndsOnlyTheInnermostLoop) {
  int inner = -1;
  // The outer loop runs this function, which queues a quit with 5 and enters an inner loop. That
  // quit ends the inner loop, inner becomes 5, and only then does the quit with 6 end the outer
  // one.
  RunSoon([&] {
    RunSoon([] { QuitUserInterface(5); });
    inner = RunUserInterface();
    QuitUserInterface(6);
  });
  EXPECT_EQ(RunUserInterface(), 6);
  EXPECT_EQ(inner, 5);
}

TEST_F(PanelServices, TimerTicksOnlyWhileEnabled) {
  ASSERT_EQ(SetCtrlAttribute(main_, MAIN_TIMER, ATTR_ENABLED, 1), 0);
  EXPECT_EQ(ResetTimer(0, 0), 0);
  EXPECT_TRUE(WaitUntil([&] { return CountEvents(main_, MAIN_TIMER, EVENT_TIMER_TICK) >= 3; }));
  SetCtrlAttribute(main_, MAIN_TIMER, ATTR_ENABLED, 0);
  EXPECT_EQ(IntAttribute(main_, MAIN_TIMER, ATTR_ENABLED), 0);
  const int ticks = CountEvents(main_, MAIN_TIMER, EVENT_TIMER_TICK);
  // At a 0.1 s interval, 350 ms leaves room for three more ticks if the timer were still running.
  ProcessEventsFor(350);
  EXPECT_EQ(CountEvents(main_, MAIN_TIMER, EVENT_TIMER_TICK), ticks);
}

TEST_F(PanelServices, CallsFromAnotherThreadArriveInOrderOnThePanelThread) {
  constexpr int kLines = 300;
  std::string expected;
  for (int i = 0; i < kLines; ++i) expected += "line " + std::to_string(i) + "\n";
  std::thread worker([panel = main_] {
    for (int i = 0; i < kLines; ++i) {
      SetCtrlVal(panel, MAIN_LOG, "line " + std::to_string(i) + "\n");
      SetCtrlVal(panel, MAIN_PROGRESS, i * 100 / kLines);
      SetCtrlAttribute(panel, MAIN_PROGRESS, ATTR_LABEL_TEXT, std::to_string(i * 100 / kLines) + " %");
    }
    SetCtrlVal(panel, MAIN_KBYTES, 512.0);
  });
  // The worker finishes although the panel thread dispatches nothing meanwhile. A panel call that
  // waited for the panel thread would deadlock on this join.
  worker.join();
  // Redrawing dispatches nothing else: the queued calls are still waiting.
  DisplayPanel(main_);
  EXPECT_EQ(ProcessDrawEvents(), 0);
  EXPECT_EQ(Text(main_, MAIN_LOG), "");
  // Comparing the whole log checks order as well as arrival: one swapped, lost or repeated line
  // among the 300 would keep the texts from ever matching.
  EXPECT_TRUE(WaitUntil([&] { return Text(main_, MAIN_LOG) == expected; }));
  // The last value is 299 * 100 / 300, which integer division makes 99, so the label ends at "99
  // %" and not at 100.
  EXPECT_EQ(LabelOf(main_, MAIN_PROGRESS), std::to_string((kLines - 1) * 100 / kLines) + " %");
  double kbytes = 0;
  EXPECT_TRUE(WaitUntil([&] { return GetCtrlVal(main_, MAIN_KBYTES, &kbytes) == 0 && kbytes == 512.0; }));
}

TEST_F(PanelServices, FlushPanelCallsDeliversTheQueuedCallsAndNothingElse) {
  std::thread worker([panel = main_] {
    SetCtrlVal(panel, MAIN_LOG, "first\n");
    SetCtrlVal(panel, MAIN_LOG, "second\n");
  });
  worker.join();
  SetCtrlAttribute(main_, MAIN_TIMER, ATTR_ENABLED, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the timer is due now
  // After 250 ms a 0.1 s timer is overdue, yet only the worker's two lines may be delivered;
  // running timer callbacks from here would let program code in at a point where the caller does
  // not expect it.
  EXPECT_EQ(FlushPanelCalls(), 0);
  EXPECT_EQ(Text(main_, MAIN_LOG), "first\nsecond\n");
  EXPECT_EQ(CountEvents(main_, MAIN_TIMER, EVENT_TIMER_TICK), 0);
}

TEST_F(PanelServices, QueuedCallsToADiscardedPanelAreHarmless) {
  std::thread worker([panel = main_] {
    for (int i = 0; i < 100; ++i) {
      SetCtrlVal(panel, MAIN_LOG, "late\n");
      SetCtrlAttribute(panel, MAIN_BOOT_LED, ATTR_LABEL_TEXT, "late");
      SetCtrlVal(panel, MAIN_KBYTES, 1.5);
    }
  });
  worker.join();
  DiscardPanel(main_);
  const int discarded = main_;
  // The handle is cleared so that TearDown does not discard the panel a second time if the test
  // stops before the new one is loaded.
  main_ = 0;
  // This is where the worker's 300 queued calls are dispatched, with their panel already gone.
  ProcessEventsFor(50);
  FlushDeletedPanels();
  EXPECT_EQ(SetCtrlVal(discarded, MAIN_LOG, "x"), PANEL_ERROR_PANEL);
  EXPECT_EQ(PanelWidget(discarded), nullptr);
  main_ = LoadPanel(0, kResource, MAIN);
  // A late call still carrying the old handle can therefore never write to a panel loaded
  // afterwards.
  EXPECT_NE(main_, discarded) << "handles are not reused";
}

TEST_F(PanelServices, MessagePopupWaitsForItsAnswerWhileTimersAndOtherThreadsGoOn) {
  MessagePopupAnswerer answerer;
  const auto start = std::chrono::steady_clock::now();
  // Answered only once the panel's timer has ticked and a worker's call has arrived from inside
  // the popup's own loop (or after a generous bound, and then the checks below fail).
  answerer.AnswerWhen([&] {
    return (CountEvents(main_, MAIN_TIMER, EVENT_TIMER_TICK) >= 3 && Text(main_, MAIN_LOG) == "from the worker\n") ||
           std::chrono::steady_clock::now() - start > std::chrono::seconds(20);
  });
  SetCtrlAttribute(main_, MAIN_TIMER, ATTR_ENABLED, 1);
  std::thread worker([panel = main_] {
    // The delay gives the popup time to open, so the call arrives while the popup's own loop is
    // the one dispatching.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SetCtrlVal(panel, MAIN_LOG, "from the worker\n");
  });
  EXPECT_EQ(MessagePopup("Fehler", "Fehler.\n.Wiederholen Sie den Vorgang.\n"), 0);
  worker.join();
  SetCtrlAttribute(main_, MAIN_TIMER, ATTR_ENABLED, 0);
  EXPECT_GE(CountEvents(main_, MAIN_TIMER, EVENT_TIMER_TICK), 3);
  EXPECT_EQ(Text(main_, MAIN_LOG), "from the worker\n");
  // The tick count and the log text stay as they are, so the answering condition already holds for
  // this second popup.
  EXPECT_EQ(MessagePopup("Error", "Transfer error.\n.Repeat the operation.\n"), 0);
  ASSERT_EQ(answerer.count(), 2u);
  EXPECT_EQ(answerer.messages()[0].title, "Fehler");
  EXPECT_EQ(answerer.messages()[0].text, "Fehler.\n.Wiederholen Sie den Vorgang.\n");
  EXPECT_EQ(answerer.messages()[1].title, "Error");
}

// A timer whose callback waits in a message popup is not ticked again from inside the popup's own
// loop, and ticks again once the callback has returned.
TEST_F(PanelServices, ATimerIsNotTickedAgainInsideAPopupItsCallbackOpened) {
  static int depth = 0, deepest = 0, ticks = 0;
  depth = deepest = ticks = 0;
  RegisterCtrlCallback("Transfert", [](int, int, int event, void*, int, int) {
    if (event != EVENT_TIMER_TICK) return 0;
    ++ticks;
    deepest = std::max(deepest, ++depth);
    if (ticks == 1) MessagePopup("Erreur", "Erreur de transfert.");
    --depth;
    return 0;
  });
  const int panel = LoadPanel(0, kResource, MAIN);
  ASSERT_GT(panel, 0);
  MessagePopupAnswerer answerer;
  // Up long enough for several of the timer's intervals.
  const auto start = std::chrono::steady_clock::now();
  answerer.AnswerWhen([&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(600); });
  SetCtrlAttribute(panel, MAIN_TIMER, ATTR_ENABLED, 1);
  EXPECT_TRUE(WaitUntil([&] { return ticks >= 3; }));
  SetCtrlAttribute(panel, MAIN_TIMER, ATTR_ENABLED, 0);
  EXPECT_EQ(answerer.count(), 1u);
  EXPECT_EQ(deepest, 1);
  DiscardPanel(panel);
}

TEST_F(PanelServices, PopupsStackAndRemoveFromTheTop) {
  DisplayPanel(main_);
  ASSERT_EQ(InstallPopup(help_), 0);
  ASSERT_EQ(InstallPopup(pack_), 0);
  EXPECT_TRUE(PanelShown(help_));
  EXPECT_TRUE(PanelShown(pack_));
  EXPECT_FALSE(PanelBlocked(pack_));
  // Only the topmost popup takes input: the help popup is blocked while the pack popup lies over
  // it, and is freed when that one is removed.
  EXPECT_TRUE(PanelBlocked(help_));
  EXPECT_TRUE(PanelBlocked(main_));
  ASSERT_EQ(RemovePopup(0), 0);
  EXPECT_FALSE(PanelShown(pack_));
  EXPECT_TRUE(PanelShown(help_));
  EXPECT_FALSE(PanelBlocked(help_));
  ASSERT_EQ(RemovePopup(0), 0);
  EXPECT_FALSE(PanelShown(help_));
  EXPECT_TRUE(PanelShown(main_));
  EXPECT_FALSE(PanelBlocked(main_));
  // A popup discarded from its own button's callback goes away without trouble.
  RegisterCtrlCallback("PackLangue", [](int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) {
      RemovePopup(0);
      DiscardPanel(panel);
    }
    return 0;
  });
  // A panel of its own is loaded after the registration, so that it gets the new callback and the
  // fixture's pack panel is left for TearDown to discard.
  const int popup = LoadPanel(0, kResource, PACK);
  ASSERT_GT(popup, 0);
  InstallPopup(popup);
  ClickControl(popup, PACK_OK);
  // The handle is already dead when the click returns, although the panel was discarded while its
  // button's callback was still running.
  EXPECT_EQ(PanelWidget(popup), nullptr);
  FlushDeletedPanels();
}

// It opens in the folder given, else in the user's Documents folder or else their home.
TEST(FolderChooser, StartsInTheFolderGivenElseDocumentsOrHome) {
  ScratchFolder folder;
  EXPECT_EQ(PathFromUtf8(DirSelectStart(folder.Path())), PathFromUtf8(folder.Path()));
  const std::string fallback = DirSelectStart("");
  ASSERT_FALSE(fallback.empty());
  EXPECT_TRUE(std::filesystem::is_directory(PathFromUtf8(fallback))) << fallback;
  EXPECT_EQ(DirSelectStart(folder.PathOf("gone")), fallback);
  EXPECT_NE(PathFromUtf8(fallback), std::filesystem::current_path()) << "not the working folder";
}

TEST(FolderChooser, GivesTheChosenFolderOrNothingWhenCancelled) {
  ScratchFolder folder;
  const std::string inside = folder.Path();
  FolderChooserAnswerer answerer;
  answerer.Choose(inside);
  std::string got;
  EXPECT_EQ(DirSelectPopup("", "Choisir le dossier du fichier", &got), 1);
  // The two are compared as paths, so a chooser that writes its separators differently still
  // matches.
  EXPECT_EQ(PathFromUtf8(got), PathFromUtf8(inside));
  answerer.Choose("");
  // The preset text shows that a cancelled chooser, which the empty answer stands for, returns 0
  // and leaves the caller's string untouched.
  got = "unchanged";
  EXPECT_EQ(DirSelectPopup(inside, "Choisir le dossier du fichier", &got), 0);
  EXPECT_EQ(got, "unchanged");
  ASSERT_EQ(answerer.count(), 2u);
  EXPECT_EQ(answerer.titles()[0], "Choisir le dossier du fichier");
}

}  // namespace

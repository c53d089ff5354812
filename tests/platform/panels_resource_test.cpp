// The panel resource reader on its own, without widgets: the real file read into plain
// descriptions, and the exact one-line reason for each kind of bad file.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "gui/loaderQelt5.h"
#include "platform/panels.h"
#include "platform/panels_resource.h"
#include "platform/program_dir.h"

namespace {

// Scans the controls in order and returns the first one with this id, or nullptr if there is none,
// which is why callers assert on the result before reading through it. The pointer leads into
// panel.controls, so it is good only while that panel lives and its list is unchanged.
const ControlDef* Find(const PanelDef& panel, int id) {
  for (const ControlDef& c : panel.controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// One panel "P" (resource 1, 100 x 100) holding the given controls.
std::string PanelWith(const std::string& controls) {
  // The controls text is spliced in as it stands, between the array brackets. The caller supplies
  // the commas between controls, and can also pass something that is not an object, such as 3, to
  // provoke an error.
  return R"({"panels": [{"resource": 1, "name": "P", "size": [100, 100], "controls": [)" + controls + "]}]}";
}

TEST(PanelResourceReader, ReadsTheRealFileIntoPlainTypes) {
  // Binary mode keeps the bytes as stored, with no line-end translation, so the UTF-8 labels
  // checked below are compared with what the file really holds.
  std::ifstream in(FindResourceFile("loaderQelt5.uir"), std::ios::binary);
  ASSERT_TRUE(in) << "the build puts loaderQelt5.uir beside the tests";
  std::stringstream bytes;
  bytes << in.rdbuf();
  PanelDef main;
  std::string error;
  // The resource number picks one panel out of the file. The result is 0 on success, and on
  // failure the reader's own reason is printed with the assertion.
  ASSERT_EQ(ParsePanelResource(bytes.str(), "loaderQelt5.uir", MAIN, &main, &error), 0) << error;
  EXPECT_EQ(main.name, "MAIN");
  EXPECT_EQ(main.title, "Loader QELT5");
  EXPECT_EQ(main.width, 720);
  EXPECT_EQ(main.height, 468);
  EXPECT_FALSE(main.dialog);
  EXPECT_EQ(main.callback, "Sortir");

  const ControlDef* search = Find(main, MAIN_SEARCH);
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->kind, ControlKind::Command);
  EXPECT_EQ(search->label, "__D\xC3\xA9marrer");  // UTF-8 as written
  EXPECT_EQ(search->icon, "start");
  EXPECT_EQ(search->callback, "Transfert");
  EXPECT_EQ(search->geometry.x, 12);
  EXPECT_EQ(search->geometry.y, 12);
  EXPECT_EQ(search->geometry.width, 124);
  EXPECT_EQ(search->geometry.height, 34);
  EXPECT_EQ(search->color, kNoColor);

  const ControlDef* erase = Find(main, MAIN_ERASE_LED);
  ASSERT_NE(erase, nullptr);
  // A colour is one integer with red in the high byte, so this is red FF, green 99, blue 00.
  EXPECT_EQ(erase->fill, 0xFF9900);
  const ControlDef* timer = Find(main, MAIN_TIMER);
  ASSERT_NE(timer, nullptr);
  // 0.1 has no exact binary form, so the comparison allows the few units of rounding that
  // EXPECT_DOUBLE_EQ accepts.
  EXPECT_DOUBLE_EQ(timer->interval, 0.1);
  EXPECT_FALSE(timer->enabled);

  PanelDef pack;
  // str() hands out a copy of the whole buffer, so the same bytes can be parsed again for a second
  // panel. A separate PanelDef keeps the results of the first parse out of these checks.
  ASSERT_EQ(ParsePanelResource(bytes.str(), "loaderQelt5.uir", PACK, &pack, &error), 0) << error;
  EXPECT_TRUE(pack.dialog);
  ASSERT_NE(Find(pack, PACK_OK), nullptr);
  EXPECT_TRUE(Find(pack, PACK_OK)->isDefault);
  EXPECT_EQ(Find(pack, PACK_ES)->label, "__Espa\xC3\xB1ol");
}

TEST(PanelResourceReader, OptionalKeysTakeTheirDefaultsAndColoursAreHex) {
  // The adjacent raw strings join into one text, so each control but the last must end in its own
  // comma. The rows sit 10 pixels apart and the lowest ends at 30 + 10 = 40, inside the 100 x 100
  // panel.
  const std::string text = PanelWith(
      R"({"id": 2, "name": "G", "kind": "gauge", "geometry": [0, 0, 50, 10]},)"
      R"({"id": 3, "name": "L", "kind": "lamp", "geometry": [0, 10, 50, 10], "fill": "#0a0B0c"},)"
      R"({"id": 4, "name": "T", "kind": "text", "geometry": [0, 20, 50, 10], "color": "#B00000", "align": "right"},)"
      R"({"id": 5.0, "name": "C", "kind": "caption", "geometry": [0, 30, 50, 10], "color": ""})");
  PanelDef panel;
  std::string error;
  ASSERT_EQ(ParsePanelResource(text, "p.uir", 1, &panel, &error), 0) << error;
  // An assertion, not an expectation, because the lines below index the controls 0 to 3 in file
  // order.
  ASSERT_EQ(panel.controls.size(), 4u);
  EXPECT_EQ(panel.controls[0].fill, 0xFF0000);  // a gauge's bar is red unless told
  EXPECT_EQ(panel.controls[0].minimum, 0);
  EXPECT_EQ(panel.controls[0].maximum, 100);
  // Hex digits are accepted in either case: "#0a0B0c" gives the bytes 0A, 0B and 0C.
  EXPECT_EQ(panel.controls[1].fill, 0x0A0B0C);
  EXPECT_EQ(panel.controls[2].color, 0xB00000);
  EXPECT_EQ(panel.controls[2].align, TextAlign::kRight);
  EXPECT_EQ(panel.controls[3].id, 5);  // JSON has one kind of number: 5.0 is 5
  EXPECT_EQ(panel.controls[3].color, kNoColor);
  EXPECT_EQ(panel.controls[3].align, TextAlign::kLeft);
  EXPECT_TRUE(panel.controls[3].visible);
  EXPECT_DOUBLE_EQ(panel.controls[3].fontScale, 1.0);
}

TEST(PanelResourceReader, EachBadFileSaysWhereAndWhy) {
  // Left without its closing brace on purpose, so that a case can append one more key and then
  // close the object, or just add "}" for a valid control.
  const std::string button = R"({"id": 2, "name": "B", "kind": "command", "geometry": [0, 0, 50, 20])";
  struct Case {
    // Owns its text because PanelWith returns a temporary string, and a plain pointer into it
    // would dangle once the table is built. The reason can stay a pointer since it is always a
    // literal.
    std::string text;
    int resource;
    int result;
    const char* reason;
  };
  // Each row fixes one complaint and its exact wording. Numeric limits are crossed narrowly or
  // plainly: a height of 49 against the minimum of 50, a fieldWidth of 41 in a width of 40, and x
  // 90 + width 50 = 140 in a panel 100 wide. Rows for a bad id or kind leave out the geometry, so
  // they also pin that those faults are reported ahead of it. Mind the punctuation: the
  // outside-the-panel and used-twice reasons have a colon after the panel name, where other
  // control faults have a comma.
  const Case cases[] = {
      {R"({"panel": []})", 1, PANEL_ERROR_FORMAT, "p.uir: expected an object with a \"panels\" array"},
      {R"([{"panels": []}])", 1, PANEL_ERROR_FORMAT, "p.uir: expected an object with a \"panels\" array"},
      {R"({"panels": [7]})", 1, PANEL_ERROR_FORMAT, "p.uir: every entry of \"panels\" must be an object"},
      {R"({"panels": [{"name": "P"}]})", 1, PANEL_ERROR_FORMAT, "p.uir: missing \"resource\" (in a panel)"},
      {R"({"panels": [{"resource": "1"}]})", 1, PANEL_ERROR_FORMAT,
       "p.uir: \"resource\" must be an integer (in a panel)"},
      {PanelWith(button + "}"), 9, PANEL_ERROR_RESOURCE, "p.uir: no panel with resource number 9"},
      {R"({"panels": [{"resource": 1, "name": "P", "size": [100, 49], "controls": []}]})", 1, PANEL_ERROR_FORMAT,
       "p.uir: panel 1 P: \"size\" must be [width, height] of at least 50 pixels each"},
      {R"({"panels": [{"resource": 1, "name": "P", "size": [100, 100]}]})", 1, PANEL_ERROR_FORMAT,
       "p.uir: panel 1 P: missing \"controls\" array"},
      {PanelWith("3"), 1, PANEL_ERROR_FORMAT, "p.uir: panel 1 P: every control must be an object"},
      {PanelWith(R"({"name": "B", "kind": "command"})"), 1, PANEL_ERROR_FORMAT,
       "p.uir: panel 1 P: missing \"id\" (in a control)"},
      {PanelWith(R"({"id": 2, "name": "B", "kind": "knob"})"), 1, PANEL_ERROR_FORMAT,
       "p.uir: panel 1 P, control 2 B: unknown kind \"knob\""},
      {PanelWith(R"({"id": 0, "name": "B", "kind": "text"})"), 1, PANEL_ERROR_FORMAT,
       "p.uir: panel 1 P, control 0 B: \"id\" must be 1 or more"},
      {PanelWith(R"({"id": 2, "name": "B", "kind": "text", "geometry": [0, 0, 9]})"), 1, PANEL_ERROR_FORMAT,
       "p.uir: panel 1 P, control 2 B: \"geometry\" must be [x, y, width, height]"},
      {PanelWith(R"({"id": 2, "name": "B", "kind": "text", "geometry": [0, 0.5, 9, 9]})"), 1, PANEL_ERROR_FORMAT,
       "p.uir: panel 1 P, control 2 B: \"geometry\" holds a value that is not a whole number of pixels 0..4000"},
      {PanelWith(R"({"id": 2, "name": "B", "kind": "text", "geometry": [0, 0, 0, 9]})"), 1, PANEL_ERROR_FORMAT,
       "p.uir: panel 1 P, control 2 B: \"geometry\" has no area"},
      {PanelWith(R"({"id": 2, "name": "B", "kind": "text", "geometry": [90, 0, 50, 9]})"), 1, PANEL_ERROR_FORMAT,
       "p.uir: panel 1 P: control 2 B: geometry lies outside the panel"},
      {PanelWith(button + "}," + button + "}"), 1, PANEL_ERROR_FORMAT,
       "p.uir: panel 1 P: control 2 B: id or name used twice"},
      {PanelWith(button + R"(, "color": "red"})"), 1, PANEL_ERROR_FORMAT,
       "p.uir: panel 1 P, control 2 B: \"color\" is not a colour such as \"#FF0000\""},
      {PanelWith(button + R"(, "color": "#F00"})"), 1, PANEL_ERROR_FORMAT,
       "p.uir: panel 1 P, control 2 B: \"color\" is not a colour such as \"#FF0000\""},
      {PanelWith(R"({"id": 2, "name": "L", "kind": "lamp", "geometry": [0, 0, 9, 9], "fill": "#00D00G"})"), 1,
       PANEL_ERROR_FORMAT, "p.uir: panel 1 P, control 2 L: \"fill\" is not a colour such as \"#FF0000\""},
      {PanelWith(button + R"(, "icon": "play"})"), 1, PANEL_ERROR_FORMAT,
       "p.uir: panel 1 P, control 2 B: unknown icon \"play\" (start, stop, quit, ok)"},
      {PanelWith(button + R"(, "visible": 1})"), 1, PANEL_ERROR_FORMAT,
       "p.uir: panel 1 P, control 2 B: \"visible\" must be true or false"},
      {PanelWith(button + R"(, "align": "middle"})"), 1, PANEL_ERROR_FORMAT,
       "p.uir: panel 1 P, control 2 B: \"align\" must be \"left\", \"center\" or \"right\""},
      {PanelWith(R"({"id": 2, "name": "T", "kind": "timer", "interval": 2})"), 1, PANEL_ERROR_FORMAT,
       "p.uir: panel 1 P, control 2 T: \"interval\" must be 0.001..2 seconds"},
      {PanelWith(R"({"id": 2, "name": "N", "kind": "numeric", "geometry": [0, 0, 40, 9], "fieldWidth": 41})"), 1,
       PANEL_ERROR_FORMAT, "p.uir: panel 1 P, control 2 N: \"fieldWidth\" must fit the geometry"},
      {PanelWith(R"({"id": 2, "name": "X", "kind": "text", "geometry": [0, 0, 9, 9], "callback": "Transfert"})"), 1,
       PANEL_ERROR_FORMAT, "p.uir: panel 1 P, control 2 X: a control of this kind takes no callback"},
  };
  // Panel and error are new for each row, so nothing carries over from the one before.
  // Expectations let the remaining rows run after a mismatch, and the printed text shows which row
  // failed.
  for (const Case& c : cases) {
    PanelDef panel;
    std::string error;
    EXPECT_EQ(ParsePanelResource(c.text, "p.uir", c.resource, &panel, &error), c.result) << c.text;
    EXPECT_EQ(error, c.reason) << c.text;
  }
}

// Only the start of the message is compared, up to the position; what follows it is left open.
// Columns count from 1: in the second row four spaces, the brace, "resource", the colon, a space,
// the 1 and the first comma fill columns 1 to 19, so the stray second comma is at 20. In the last
// row the invalid byte FF follows 13 good characters and is reported at 14.
TEST(PanelResourceReader, BrokenJsonNamesTheLineAndColumn) {
  struct Case {
    const char* text;
    const char* where;
  };
  const Case cases[] = {
      {"{ panels: ", "p.uir: not valid JSON at line 1, column 3: "},
      {"{\n  \"panels\": [\n    {\"resource\": 1,,\n", "p.uir: not valid JSON at line 3, column 20: "},
      {"", "p.uir: not valid JSON at line 1, column 1: "},
      {"{\"panels\": [\"\xFF\"]}", "p.uir: not valid JSON at line 1, column 14: "},
  };
  for (const Case& c : cases) {
    PanelDef panel;
    std::string error;
    EXPECT_EQ(ParsePanelResource(c.text, "p.uir", 1, &panel, &error), PANEL_ERROR_FORMAT) << c.text;
    // rfind with position 0 can match only at the very start, so a result of 0 means the message
    // begins with the expected text.
    EXPECT_EQ(error.rfind(c.where, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
  }
}

}  // namespace

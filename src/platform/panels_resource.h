// The panel resource file read into plain descriptions: panels, their controls and the
// callback names. Every check happens here, before a single widget is made. No GUI toolkit:
// both panel layers (Qt on Linux, Win32 on Windows) build their panels from these.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class ControlKind {
  Command,    // push button
  Timer,      // no widget; ticks to its callback
  Text,       // one line, read-only
  TextBox,    // multi-line read-only log; values are appended
  Gauge,      // bar with a label and a fill colour
  Numeric,    // real value with a label beside it
  Lamp,       // on/off light with a label
  Caption,    // word-wrapped text set through its label
  Activity,   // row of dots, one lit
  Radio,      // radio button, not exclusive: the program switches the others off
  Frame,      // decoration: a sunken box behind other controls
  Separator,  // decoration: a horizontal line
};

const char* ControlKindName(ControlKind kind);

enum class TextAlign { kLeft, kCenter, kRight };

// Pixels of the panel as designed (96 dots per inch); a layer scales them for the screen.
struct PanelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

constexpr int kNoColor = -1;  // a colour not given: the layer's own

struct ControlDef {
  int id = 0;
  std::string name;
  ControlKind kind = ControlKind::Text;
  PanelRect geometry;
  std::string label;      // UTF-8, as written, "__X" marking the shortcut
  std::string text;       // UTF-8, initial text of text, text box
  std::string icon;       // command: a standard icon name ("start", "stop", "quit", "ok")
  std::string callback;   // empty: none
  bool visible = true;
  bool dimmed = false;
  bool bold = false;
  bool monospace = false;
  bool frame = false;
  bool selectable = false;
  bool isDefault = false;
  double fontScale = 1.0;
  TextAlign align = TextAlign::kLeft;
  int color = kNoColor;   // text colour 0xRRGGBB
  double value = 0.0;
  double interval = 0.0;  // timer, seconds
  bool enabled = true;    // timer
  int minimum = 0;        // gauge
  int maximum = 100;
  int fill = kNoColor;    // gauge bar, lamp when on, 0xRRGGBB (the reader fills in the defaults)
  int precision = 1;      // numeric
  int fieldWidth = 64;    // numeric
  int count = 10;         // activity
};

struct PanelDef {
  int resource = 0;
  std::string name;
  std::string title;      // UTF-8
  int width = 0;
  int height = 0;
  std::string callback;
  bool dialog = false;
  std::vector<ControlDef> controls;
};

// Reads panel `resource` from the JSON text `bytes` (`fileName` only names it in messages).
// Returns 0, or PANEL_ERROR_FORMAT / PANEL_ERROR_RESOURCE with a one-line reason in `error`
// that names the file, the panel and the control.
int ParsePanelResource(std::string_view bytes, const std::string& fileName, int resource, PanelDef* panel,
                       std::string* error);

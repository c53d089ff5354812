// The panel resource file read into plain descriptions: panels, their controls and the
// callback names. Every check happens here, before a single widget is made.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <string>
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

struct ControlDef {
  int id = 0;
  std::string name;
  ControlKind kind = ControlKind::Text;
  QRect geometry;
  QString label;          // as written, "__X" marking the shortcut
  QString text;           // initial text of text, text box
  QString icon;           // command: a standard icon name ("start", "stop", "quit", "ok")
  std::string callback;   // empty: none
  bool visible = true;
  bool dimmed = false;
  bool bold = false;
  bool monospace = false;
  bool frame = false;
  bool selectable = false;
  bool isDefault = false;
  double fontScale = 1.0;
  Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
  QColor color;           // text colour; invalid: the palette's
  double value = 0.0;
  double interval = 0.0;  // timer, seconds
  bool enabled = true;    // timer
  int minimum = 0;        // gauge
  int maximum = 100;
  QColor fill;            // gauge bar, lamp when on
  int precision = 1;      // numeric
  int fieldWidth = 64;    // numeric
  int count = 10;         // activity
};

struct PanelDef {
  int resource = 0;
  std::string name;
  QString title;
  QSize size;
  std::string callback;
  bool dialog = false;
  std::vector<ControlDef> controls;
};

// Reads panel `resource` from the JSON text `bytes` (`fileName` only names it in messages).
// Returns 0, or PANEL_ERROR_FORMAT / PANEL_ERROR_RESOURCE with a one-line reason in `error`.
int ParsePanelResource(const QByteArray& bytes, const QString& fileName, int resource, PanelDef* panel,
                        std::string* error);

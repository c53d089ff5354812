// What the panel model and both views (Qt Widgets, Win32) need besides the widgets: the callbacks
// registered by name, the resource file found, read, checked and its callbacks resolved, and the
// texts as controls show them. Panel thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/panels.h"
#include "platform/panels_resource.h"

// One panel of the resource file, ready for a layer to build its windows.
struct LoadedPanel {
  std::string path;  // the file it came from, as messages name it
  PanelDef def;
  PanelCallbackPtr callback = nullptr;
  std::vector<CtrlCallbackPtr> controlCallbacks;  // one per control of def, in its order
};

// Reads panel `resource` of `file` (a relative name is looked up in the program's directory) and
// resolves its callback names. 0, or PANEL_ERROR_FILE, PANEL_ERROR_FORMAT, PANEL_ERROR_RESOURCE
// or PANEL_ERROR_CALLBACK with a one-line reason in `error` that names the file.
int ReadPanel(const char* file, int resource, LoadedPanel* loaded, std::string* error);

// "__X" marks X as the shortcut: as a mnemonic ("&X", a literal '&' doubled) for a button's
// text, or with the mark dropped for plain labels. UTF-8 in and out.
std::string MnemonicText(std::string_view label);
std::string PlainLabelText(std::string_view label);

// Most characters a text box holds (UTF-16 units, a line break one or two as the box keeps it):
// room for the logs of many updates, while a port that streams without a line end cannot make
// the box grow without end. Past it, the oldest text goes, down to kTextBoxTrimmedSize at once,
// so that the box is not cut at every append.
constexpr int kTextBoxCharacterCap = 1'000'000;
constexpr int kTextBoxTrimmedSize = kTextBoxCharacterCap - kTextBoxCharacterCap / 8;
// And most lines: a forgotten loader must not grow without bound.
constexpr int kTextBoxLineCap = 20000;

// Longest line a text box shows; a longer one goes on in the next line, after
// kTextBoxContinuation. A box lays out a whole line at every append, so one that grows without
// end (a port that streams without a line end) would slow every append down; and since no line
// of the program's own comes near that length, the indent keeps what follows a break from reading
// as one.
constexpr int kTextBoxLineLength = 1000;
constexpr std::string_view kTextBoxContinuation = "  ";

// What a text box carries from one append to the next.
struct TextBoxFlow {
  bool afterCarriageReturn = false;  // a CR ended the last append, so a LF beginning the next joins it
  int lineLength = 0;                // characters of its last line so far
};

// `text` with every byte that begins no valid UTF-8 character made U+FFFD, so that every view
// counts and shows the same characters.
std::string ValidUtf8(std::string_view text);

// `text` for a text box, with every CR and CRLF made one LF, and lines longer than
// kTextBoxLineLength characters broken. `flow` carries what the previous text left.
std::string JoinLineBreaks(std::string_view text, TextBoxFlow* flow);

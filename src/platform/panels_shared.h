// What both panel layers (Qt Widgets, Win32) do alike before and besides their widgets: the
// callbacks registered by name, the resource file found, read, checked and its callbacks
// resolved, and the texts as controls show them. Panel thread only.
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

// `text` for a text box, with every CR and CRLF made one LF. `afterCarriageReturn` carries a CR
// that ended the previous text over to this one, so that a LF beginning this one joins it.
std::string JoinLineBreaks(std::string_view text, bool* afterCarriageReturn);

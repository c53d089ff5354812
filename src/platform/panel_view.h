// What each panel view (Qt Widgets in platform/qt/, Win32 in platform/win32/) provides to the panel
// model (platform/panel_model.h): building windows, showing what the model holds, its loop, the
// wake-up of the panel thread. The model decides; a view only draws and reports what the operator
// did. Called on the panel thread, except WakePanelThread.
#pragma once

#include <string>

#include "platform/panel_model.h"

namespace panel_view {

bool OnPanelThread();
// Any thread: asks the panel thread to run PanelCalls().RunAll() from its loop soon.
bool WakePanelThread();
// A panel could not be loaded: say why (standard error, and where there is no console a box).
void Complain(const std::string& message);

// Makes the windows of a panel the model has just taken in (`panel` holds its controls' state,
// `def` how they look); 0, or a negative error and the model lets the panel go.
int BuildPanel(PanelState& panel, const PanelDef& def);
// Shows what changed in a control.
void Show(PanelState& panel, ControlState& control, Shown what);
// Does to a text box what the model's append did.
void AppendText(PanelState& panel, ControlState& control, const TextBoxAppend& append);
void ClearText(PanelState& panel, ControlState& control);
void ShowTitle(PanelState& panel);
void ShowPanel(PanelState& panel);
// The model has put `popup` on top of its stack, above `owner` (nullptr: no panel shown).
void ShowPopup(PanelState& popup, PanelState* owner);
// The model has taken `popup` off its stack.
void HidePopup(PanelState& popup);
// After the popups above it have gone, `panel` (nullptr: none) takes the input again.
void Activate(PanelState* panel);
// The panel leaves the model; its windows may only go once no callback of theirs runs.
void DiscardWindows(PanelState& panel);
bool IsShown(const PanelState& panel);
// Starts a running timer's interval afresh.
void RestartTimer(PanelState& panel, ControlState& control);
// The text colour a control has when none was set, 0xRRGGBB.
int DefaultTextColor();
// Runs the toolkit's loop until `loop.quit` (setting loop.end to wake it); WM_QUIT and the like
// may end it too, with their result in loop.result.
void RunLoop(PanelLoop& loop);
// The toolkit's object for a panel or a control (QWidget*, HWND), nullptr for a timer.
void* WidgetOf(PanelState& panel, ControlState* control);

}  // namespace panel_view

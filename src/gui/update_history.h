// The window's lines in the update history: one for each bound instrument, as its session
// finishes it. Nothing of it shows on the panels; a line that cannot be written is said on standard
// error only.
#pragma once

#include "core/update.h"

// The bound instrument's update ended (or never began): appends the line its session finishes
// (see InstrumentSession::Finish), once, never waiting for the history's lock (a line whose lock
// is held is written later by a thread of its own). Panel thread, while the instrument is still
// bound.
void CloseHistoryLine(Outcome outcome, EndReason reason);
// Waits, `seconds` at most, until every line given has been written or given up. True if none is
// left. Panel thread; at exit.
bool FinishHistoryLines(double seconds);

// The progress monitor: one call per tick of the main panel's timer during an update.
#pragma once

#include <string>

// Elapsed time as shown: minutes and seconds, each at least two digits ("03:07", "100:00").
std::string ElapsedText(int seconds);

// Timer tick. Panel thread. On the outcome it may show a message popup (nested event loop).
void ProgressMonitorTick();

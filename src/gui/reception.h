// The window's line callback: what every listening port has received goes to the log, and the
// bound bootloader's messages to the update.
#pragma once

// Line callback of every listening port. Panel thread. Holds the panel thread for 0.05 s plus
// 1 ms per byte read, at most kReceiveCapacity bytes: about 0.55 s at most.
void Reception(int port, int eventMask, void* data);

// Calls repeated at a fixed interval on the panel thread, for work that must look at the world
// now and then (a scan watching for serial devices that come and go). A Qt timer on Linux, a
// window timer of a hidden window on Windows; both keep this contract.
#pragma once

constexpr int kPeriodicErrThread = -1;    // no QApplication, or not called on the panel thread
constexpr int kPeriodicErrArgument = -2;  // interval not in (0, 3600] s, no function, unknown handle

using PeriodicCall = void (*)(void* data);

// Calls `call(data)` every `seconds` of real time (not scaled by QELT5_TIME_SCALE), the first time
// one interval from now, from the panel thread's event loop; nested loops (MessagePopup,
// DirSelectPopup, a RunUserInterface inside a callback) run it too, except a loop the call itself
// runs: a call is never made again while it runs. A call that overruns delays the next one rather
// than piling calls up. Call on the panel thread; returns at once, a handle >= 1 (never reused),
// or a negative error.
int StartPeriodicCall(double seconds, PeriodicCall call, void* data);
// No call is made after this returns; a call may stop itself. Call on the panel thread; returns at
// once, 0 or a negative error (kPeriodicErrArgument for a handle that is not running).
int StopPeriodicCall(int handle);

// Sleeps, and the time scale every protocol wait runs with. Every call here may be made from any
// thread; Delay and SleepFor block the calling thread for the time they are given (scaled, for
// Delay), and nothing else does. On the panel thread they are for the protocol's short waits only.
#pragma once

// Blocks the calling thread `seconds` multiplied by the time scale (QELT5_TIME_SCALE, default
// 1.0); at once for 0 or less. Every protocol wait goes through here so that tests and the demo
// can run the dialogue faster.
void Delay(double seconds);
// Blocks the calling thread `seconds` of real time, as closely as the system allows: on Windows a
// high-resolution waitable timer (Windows 10 1803 and later), else the 1 ms timer tick the program
// then asks for for the rest of its life, rather than the default tick of 15.6 ms. For the
// protocol's short waits.
void SleepFor(double seconds);
// The time scale in force: QELT5_TIME_SCALE as read once at the first call, or what SetTimeScale
// set since. Never blocks.
double TimeScale();
// The time scale a QELT5_TIME_SCALE value gives: a decimal number with a point, above 0 and at
// most 100; anything else (unset, "0,02", "abc") is real time, 1.0.
double TimeScaleOf(const char* text);
// For tests: replaces the time scale read from the environment (a scale of 0 or less is ignored).
void SetTimeScale(double scale);

// Sleeps, the program's directory, and the protocol time scale.
#pragma once

#include <string>
#include <vector>

// Sleeps `seconds` multiplied by the time scale (QELT5_TIME_SCALE, default 1.0). Every protocol
// wait goes through here so that tests and the demo can run the dialogue faster.
void Delay(double seconds);
// Sleeps `seconds` of real time, as closely as the system allows: on Windows a high-resolution
// waitable timer (Windows 10 1803 and later), else the 1 ms timer tick the program then asks for
// for the rest of its life, rather than the default tick of 15.6 ms. For the protocol's short waits.
void SleepFor(double seconds);
double TimeScale();
// The time scale a QELT5_TIME_SCALE value gives: a decimal number with a point, above 0 and at
// most 100; anything else (unset, "0,02", "abc") is real time, 1.0.
double TimeScaleOf(const char* text);
// For tests: replaces the time scale read from the environment.
void SetTimeScale(double scale);

// Directory of the running program (where the panel resource and the settings file live).
std::string GetProjectDir();
// For tests: use another directory for the settings file ("" restores the program's directory).
void SetProjectDirOverride(const std::string& dir);
// The first call of each program's entry point: on Windows, system DLLs are loaded from the
// system folder only from then on, never from the program's own folder (where a copy kept in
// Downloads would find whatever lies beside it). Nothing elsewhere.
void LoadSystemLibrariesOnly();
// The program's arguments after its name, as UTF-8: on Windows from its UTF-16 command line (the
// narrow argv there holds only what the code page can), elsewhere argv as it is.
std::vector<std::string> ProgramArguments(int argc, char** argv);
// Directory of the executable itself, whatever the override says.
std::string GetExecutableDir();
// Path of a read-only resource file such as the panel resource: beside the program in a build
// tree, else in ../share/qelt5-loader/ when installed. A file found in neither place is named
// beside the program, so the error that follows points there.
std::string FindResourceFile(const std::string& name);
// Whether the program in `programDir` has the installed layout for resource `name`: not beside it,
// but in ../share/qelt5-loader/.
bool ResourceInstalled(const std::string& programDir, const std::string& name);

// Has the memory of every large buffer (a firmware image of up to 16 MiB) go back to the system
// when it is freed, so that a run of many updates holds no more than its live images. Call it
// first thing in main, before any thread starts.
void ReturnLargeBuffersWhenFreed();
// Gives the system back the free memory the allocator still holds (every thread's arena), after
// a large part of the program's data has been freed. Any thread; takes a few milliseconds.
void ReturnFreedMemory();

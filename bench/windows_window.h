// The Windows window under Wine beside the Linux window, for qelt5-bench: each real program on an
// X display of the bench's own, Start and Quit pressed on the keyboard, one update against a
// simulator of its own, timed through the log mirror; the Windows window's start-up and its panel thread's
// answers, watched from outside by qelt5-window-probe.exe; the sizes of what a Windows operator gets.
#pragma once

#include <string>

struct WindowsWindowFigures {
  bool ok = false;
  std::string problem;
  double wineUpdate = 0, linuxUpdate = 0;  // banner line to "SUCCESSFUL UPDATE" line, seconds
  double longestAnswer = 0;                // WM_NULL while blocks are sent, seconds (0: every answer under 10 ms)
  double firstStart = 0, worstStart = 0;   // start to the main panel shown: just after the Wine server, then worst of 3
  long long exeBytes = -1, installerBytes = -1;  // -1: no such file
  // The scan waiting with its popup up on kWaitingPorts silent ports: CPU time per wall time, in
  // per cent of one core (Wine: the program, and the Wine server beside it); -1: not measured.
  double waitingWine = -1, waitingWineServer = -1, waitingLinux = -1;
  // Escape on the instructions popup while a device floods NUL bytes: seconds until the popup is
  // gone, worst of kEscapeRepeats; -1: not measured.
  double floodEscapeWine = -1, floodEscapeLinux = -1;
  std::string scanProblem;  // why those were not measured
};

constexpr int kWaitingPorts = 20;
constexpr int kEscapeRepeats = 3;

// `exe`: loaderQelt5.exe of a Windows build, with qelt5-window-probe.exe and loaderQelt5.uir beside
// it; the Linux window is the one beside this program. `work`: a scratch folder, the working
// directory. Each update sends `blocks` blocks and the erase takes `eraseTime` s, at `timeScale`
// (which QELT5_TIME_SCALE must say too, for the programs and the simulator).
WindowsWindowFigures MeasureWindowsWindow(const std::string& exe, const std::string& work, int blocks,
                                          double eraseTime, double timeScale);
void PrintWindowsWindow(const WindowsWindowFigures& figures, int blocks, double timeScale);

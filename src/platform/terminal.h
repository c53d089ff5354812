// Whether the program's standard streams are terminals, and a bounded wait for a typed line,
// for the command line, whose own code stays free of POSIX headers.
//
// Threads: any thread. IsTerminal and IsTerminalFile return at once; WaitForStandardInput is the
// one call that blocks, for as long as it is told.
#pragma once

#include <cstdio>

// 0 standard input, 1 standard output, 2 standard error. False for any other number.
bool IsTerminal(int stream);

// Whether an open stream is a terminal (a console on Windows).
bool IsTerminalFile(std::FILE* file);

// Blocks the calling thread up to `seconds` (0..3600; Windows refuses more with -1) until standard
// input has something to read (a line, or its end): 1 when it has, 0 at the end of the wait (or
// once a signal such as Ctrl+C has cut it short, on Linux), -1 on failure. A file or a device
// that is not a console answers 1 at once; on Windows a pipe is looked at every 10 ms. Lets a
// question on the terminal give way to Ctrl+C, which does not cut a read that is already waiting:
// ask again in short waits.
int WaitForStandardInput(double seconds);

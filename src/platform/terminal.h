// Whether the program's standard streams are terminals, and a bounded wait for a typed line,
// for the command line, whose own code stays free of POSIX headers.
#pragma once

#include <cstdio>

// 0 standard input, 1 standard output, 2 standard error. False for any other number.
bool IsTerminal(int stream);

// Whether an open stream is a terminal (a console on Windows).
bool IsTerminalFile(std::FILE* file);

// Waits up to `seconds` until standard input has something to read (a line, or its end): 1 when
// it has, 0 at the end of the wait, -1 on failure. Lets a question on the terminal give way to
// Ctrl+C, which does not cut a read that is already waiting.
int WaitForStandardInput(double seconds);

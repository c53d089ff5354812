// A mark the running program leaves where its installer can see it, so that an install or an
// uninstall never replaces or removes the files of a program that is still running.
#pragma once

// Marks this process as a running copy of the loader's programs until it ends: once, early in
// main, on the main thread; it returns at once and never waits for another copy. On Windows, two
// named mutexes: "Global\QELT5FirmwareLoaderRunning", seen from every session (a per-machine
// install serves every user logged on), and "Local\QELT5FirmwareLoaderRunning", seen from this
// session only (a per-user install serves this user). Elsewhere nothing: a package manager replaces
// files under a running program safely. Never fails; a mark that cannot be made is left out.
void MarkProgramRunning();

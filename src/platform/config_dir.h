// Where the window keeps its settings when they do not belong beside the program.
//
// Threads: any thread; no call keeps state. UserConfigDir reads the environment (on Windows the
// shell's known folder) and returns at once; the others ask the file system (IsInstalledProgram on
// Windows the registry too), which answers at once for the local folders they are meant for and
// holds the calling thread while a network folder stalls.
#pragma once

#include <string>

// Whether the program in `programDir` is an installed one, whose folder belongs to the system
// even where this process could write to it (run by root): on Linux, a system folder (/bin,
// /sbin, /usr/bin, /usr/sbin, /usr/local/bin, /usr/local/sbin, anything under /opt) or the
// installed layout, its panel resource `resource` under ../share/qelt5-loader/; on Windows, a
// program under Program Files or the user's own programs folder (%LOCALAPPDATA%\Programs), or
// in the folder its installer chose (the uninstall entry's InstallLocation, for every user or for
// this one).
bool IsInstalledProgram(const std::string& programDir, const std::string& resource);

// The user's configuration folder for the loader (~/.config/qelt5-loader on Linux, following
// an absolute XDG_CONFIG_HOME; %APPDATA%\qelt5-loader on Windows); it may not exist yet.
std::string UserConfigDir();
// Whether `dir` is an existing directory this process may create files in (on Windows, where a
// folder's attributes do not say, by making and removing a file there).
bool IsWritableDirectory(const std::string& dir);
// Creates `dir` and its missing parents. 0, or -1 if it still is not a directory.
int MakeDirectory(const std::string& dir);

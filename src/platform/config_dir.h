// Where the window keeps its settings when they do not belong beside the program.
#pragma once

#include <string>

// Whether the program in `programDir` is an installed one, whose folder belongs to the system
// even where this process could write to it (run by root): on Linux, a system folder (/bin,
// /sbin, /usr/bin, /usr/sbin, /usr/local/bin, /usr/local/sbin, anything under /opt) or the
// installed layout, its panel resource `resource` under ../share/qelt5-loader/; on Windows, a
// program under Program Files or the user's own programs folder (%LOCALAPPDATA%\Programs).
bool IsInstalledProgram(const std::string& programDir, const std::string& resource);

// The user's configuration folder for the loader (~/.config/qelt5-loader on Linux, following
// an absolute XDG_CONFIG_HOME; %APPDATA%\qelt5-loader on Windows); it may not exist yet. Any thread.
std::string UserConfigDir();
// Whether `dir` is an existing directory this process may create files in.
bool IsWritableDirectory(const std::string& dir);
// Creates `dir` and its missing parents. 0, or -1 if it still is not a directory.
int MakeDirectory(const std::string& dir);

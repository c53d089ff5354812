// Where the window keeps its settings when the program's own directory cannot be written.
#pragma once

#include <string>

// The user's configuration folder for the loader (~/.config/qelt5-loader on Linux, following
// XDG_CONFIG_HOME); it may not exist yet. Panel thread (or before the QApplication exists).
std::string UserConfigDir();
// Whether `dir` is an existing directory this process may create files in.
bool IsWritableDirectory(const std::string& dir);
// Creates `dir` and its missing parents. 0, or -1 if it still is not a directory.
int MakeDirectory(const std::string& dir);

// The running program: its folder, where its resource files are, its arguments, and where it may
// load system libraries from. Any thread; none of these calls waits on anything but the file
// system, and only FindResourceFile and ResourceInstalled ask it (whether a file exists).
#pragma once

#include <string>
#include <vector>

// Directory of the running program (where the panel resource and the settings file live), or the
// one SetProjectDirOverride gave.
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

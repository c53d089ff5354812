// The settings files: "loaderQelt5.ini" (one language index) and the firmware folder the operator
// chose last, both in the program's directory, or in the user's configuration folder when the
// program is installed or its directory cannot be written.
#pragma once

#include <string>

extern const char* const kSettingsFileName;
extern const char* const kFirmwareFolderFileName;

// The folder both files are read from and written to: the program's directory (or the tests'
// override of it) while it can be written and the program is not installed (see
// IsInstalledProgram), else the user's configuration folder.
std::string SettingsDir();
std::string SettingsPath();
std::string FirmwareFolderPath();
// Creates SettingsDir() if it is missing. 0 or -1.
int MakeSettingsDir();
// The language index stored in the file, or -1 if the file is missing or holds no index 0..4.
int ReadLanguageSetting(const std::string& path);
// Writes `languageIndex` followed by a line feed, replacing the file. 0 or -1.
int WriteLanguageSetting(const std::string& path, int languageIndex);
// The folder named on the file's first line, "" if the file is missing or empty.
std::string ReadFirmwareFolder(const std::string& path);
// Writes `folder` and a line feed, replacing the file. 0 or -1.
int WriteFirmwareFolder(const std::string& path, const std::string& folder);

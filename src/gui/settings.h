// The settings file: one language index, "loaderQelt5.ini" in the program's directory.
#pragma once

#include <string>

extern const char* const kSettingsFileName;

std::string SettingsPath();
// The language index stored in the file, or -1 if the file is missing or holds no index 0..4.
int ReadLanguageSetting(const std::string& path);
// Writes `languageIndex` followed by a line feed, replacing the file. 0 or -1.
int WriteLanguageSetting(const std::string& path, int languageIndex);

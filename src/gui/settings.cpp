// Reading and writing the settings files, and the choice of their folder.
#include "gui/settings.h"

#include <cctype>
#include <cstdio>

#include "gui/languages.h"
#include "gui/loaderQelt5.h"
#include "platform/config_dir.h"
#include "platform/file.h"
#include "platform/program_dir.h"

const char* const kSettingsFileName = "loaderQelt5.ini";
const char* const kFirmwareFolderFileName = "firmware-folder.txt";

std::string SettingsDir() {
  // An installed program's directory belongs to the system: a language written there would be
  // lost at every exit, or, run by root, would be written into the system's folder and hide the
  // user's own, so the user's folder takes over.
  const std::string programDir = GetProjectDir();
  const bool besideProgram = IsWritableDirectory(programDir) && !IsInstalledProgram(programDir, kPanelResourceFile);
  return besideProgram ? programDir : UserConfigDir();
}

std::string SettingsPath() { return SettingsDir() + "/" + kSettingsFileName; }

std::string FirmwareFolderPath() { return SettingsDir() + "/" + kFirmwareFolderFileName; }

int MakeSettingsDir() { return MakeDirectory(SettingsDir()); }

int ReadLanguageSetting(const std::string& path) {
  File file = OpenFile(path, "r");
  if (!file) return -1;
  // A valid file is a few bytes; the start of anything larger is as good as the whole of it.
  char text[32] = {};
  std::size_t length = std::fread(text, 1, sizeof text - 1, file.get());
  std::size_t i = 0;
  while (i < length && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < length && text[i] == '+') ++i;
  if (i >= length || !std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
  int value = 0;
  while (i < length && std::isdigit(static_cast<unsigned char>(text[i])) && value < 1000) {
    value = value * 10 + (text[i] - '0');
    ++i;
  }
  return IsValidLanguage(value) ? value : -1;
}

int WriteLanguageSetting(const std::string& path, int languageIndex) {
  File file = OpenFile(path, "w");
  if (!file) return -1;
  if (std::fprintf(file.get(), "%d\n", IsValidLanguage(languageIndex) ? languageIndex : 0) < 0) return -1;
  return std::fclose(file.release()) == 0 ? 0 : -1;
}

std::string ReadFirmwareFolder(const std::string& path) {
  File file = OpenFile(path, "r");
  if (!file) return "";
  // A path longer than any the file system takes is not a folder we wrote.
  char text[4097] = {};
  if (std::fgets(text, sizeof text, file.get()) == nullptr) return "";
  std::string folder(text);
  while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r')) folder.pop_back();
  return folder;
}

int WriteFirmwareFolder(const std::string& path, const std::string& folder) {
  File file = OpenFile(path, "w");
  if (!file) return -1;
  if (std::fputs((folder + "\n").c_str(), file.get()) < 0) return -1;
  return std::fclose(file.release()) == 0 ? 0 : -1;
}

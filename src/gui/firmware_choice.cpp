// The window's firmware choice, where the file is looked for, and the popups the operator sees.
#include "gui/firmware_choice.h"

#include <cstdio>
#include <filesystem>

#include "gui/languages.h"
#include "gui/loader_state.h"
#include "gui/settings.h"
#include "platform/file.h"
#include "platform/panels.h"

namespace {

// The error_code overload keeps a missing or unreadable path from throwing: it simply counts as no
// file.
bool IsFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(PathFromUtf8(path), error);
}

std::string InFolder(const std::string& folder, const std::string& fileName) {
  return Utf8OfPath(PathFromUtf8(folder) / PathFromUtf8(fileName));
}

// The state is set before the disk is touched, so after a failed write this run still searches the
// folder and only the next run may not know it. The folder is written only once the settings
// directory is there.
void RememberFirmwareFolder(const std::string& folder) {
  state.rememberedFirmwareFolder = folder;
  if (MakeSettingsDir() != 0 || WriteFirmwareFolder(FirmwareFolderPath(), folder) != 0) {
    std::fprintf(stderr, "loaderQelt5: cannot write %s\n", FirmwareFolderPath().c_str());
  }
}

}  // namespace

void SelectFirmwareFile(int bootloaderVariant, int packChoice) {
  if (const char* file = FirmwareFileFor(bootloaderVariant, packChoice)) state.firmwarePath = file;
}

int VerifierFichier(const char* path) {
  if (state.update.VerifierFichier(path) == 0) return 0;
  MessagePopup(Text(kErrorTitle), Text(kFileNotFound));
  return -1;
}

std::string FindFirmwareFile(const std::string& fileName) {
  if (IsFile(fileName)) return fileName;  // the working directory, named as before
  // The command line outranks the remembered folder. Empty entries are skipped because joining a
  // name onto an empty folder would only test the working directory again.
  for (const std::string* folder : {&state.firmwareFolderArgument, &state.rememberedFirmwareFolder}) {
    if (folder->empty()) continue;
    if (std::string path = InFolder(*folder, fileName); IsFile(path)) return path;
  }
  return "";
}

int LocateFirmwareFile() {
  const std::string fileName = state.firmwarePath;
  if (std::string found = FindFirmwareFile(fileName); !found.empty()) {
    state.firmwarePath = found;
    return VerifierFichier(found.c_str());
  }
  MessagePopup(Text(kErrorTitle), Text(kFileNotFound));
  // The instrument waits after its banner meanwhile, so the update can still go on from here.
  std::string folder;
  // The chooser prefers the folders in the opposite order to the search: the one chosen last comes
  // before the one from the command line.
  const std::string& start =
      state.rememberedFirmwareFolder.empty() ? state.firmwareFolderArgument : state.rememberedFirmwareFolder;
  if (DirSelectPopup(start, ChooseFirmwareFolderTitle(fileName), &folder) != 1) return -1;
  const std::string path = InFolder(folder, fileName);
  // A folder without the file is not remembered and leaves state.firmwarePath as it was.
  if (!IsFile(path)) return -1;
  RememberFirmwareFolder(folder);
  state.firmwarePath = path;
  return VerifierFichier(path.c_str());
}

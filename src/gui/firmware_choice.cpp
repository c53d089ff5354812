// The window's firmware choice, where the file is looked for, and the popups the operator sees.
#include "gui/firmware_choice.h"

#include <cstdio>

#include "gui/languages.h"
#include "gui/loaderQelt5.h"
#include "gui/loader_state.h"
#include "gui/settings.h"
#include "platform/file.h"
#include "platform/panels.h"

namespace {

// A file that is there but refused still counts as found: the operator is told what is wrong
// with it rather than asked for another folder.
bool IsThere(const std::string& path) { return CheckFirmwareFile(path) != FileRefusal::kMissing; }

std::string InFolder(const std::string& folder, const std::string& fileName) {
  return Utf8OfPath(PathFromUtf8(folder) / PathFromUtf8(fileName));
}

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
  const FirmwareImage& check = state.update.Image();
  if (state.update.VerifierFichier(path) == 0) {
    // A checksum file beside it suggests that it was checked: say that it was not.
    if (const std::string& list = check.ChecksumFileNamingOthers(); !list.empty()) {
      SetCtrlVal(state.mainPanel, MAIN_LOG, NoChecksumLineText(AbsoluteUtf8Path(path), AbsoluteUtf8Path(list)));
    }
    return 0;
  }
  if (check.Refusal() == FileRefusal::kMissing) {
    MessagePopup(Text(kErrorTitle), Text(kFileNotFound));
  } else {
    // The operator is shown where a file is, not where it is from the working directory.
    const std::string text = RefusedFirmwareText(check.Refusal(), AbsoluteUtf8Path(path),
                                                 AbsoluteUtf8Path(check.ChecksumSource()), check.ChecksumLine());
    MessagePopup(Text(kErrorTitle), text.c_str());
  }
  return -1;
}

std::string FindFirmwareFile(const std::string& fileName) {
  if (IsThere(fileName)) return fileName;  // the working directory, named as before
  for (const std::string* folder : {&state.firmwareFolderArgument, &state.rememberedFirmwareFolder}) {
    if (folder->empty()) continue;
    if (std::string path = InFolder(*folder, fileName); IsThere(path)) return path;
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
  // The instrument waits after its banner meanwhile, so the update can still go on from here. The
  // chooser opens where the operator chose last, else in their Documents or home folder: the
  // working folder and the command line's, just looked in, lack the file.
  std::string folder;
  if (DirSelectPopup(state.rememberedFirmwareFolder, ChooseFirmwareFolderTitle(fileName), &folder) != 1) return -1;
  const std::string path = InFolder(folder, fileName);
  if (!IsThere(path)) return -1;
  RememberFirmwareFolder(folder);
  state.firmwarePath = path;
  return VerifierFichier(path.c_str());
}

// Where the window looks for a firmware file, and the popups the operator sees of it.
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

void ShowRefusedFirmware(const std::string& path, const FirmwareImage& check) {
  if (check.Refusal() == FileRefusal::kMissing) {
    MessagePopup(Text(kErrorTitle), Text(kFileNotFound));
    return;
  }
  // The operator is shown where a file is, not where it is from the working directory.
  const std::string text = RefusedFirmwareText(check.Refusal(), AbsoluteUtf8Path(path),
                                               AbsoluteUtf8Path(check.ChecksumSource()), check.ChecksumLine());
  MessagePopup(Text(kErrorTitle), text.c_str());
}

void ShowUncheckedFirmware(const std::string& path, const std::string& list) {
  // A checksum file beside it suggests that it was checked: say that it was not.
  SetCtrlVal(state.mainPanel, MAIN_LOG, NoChecksumLineText(AbsoluteUtf8Path(path), AbsoluteUtf8Path(list)));
}

std::string FindFirmwareFile(const std::string& fileName) {
  if (IsThere(fileName)) return fileName;  // the working directory, named as before
  for (const std::string* folder : {&state.firmwareFolderArgument, &state.rememberedFirmwareFolder}) {
    if (folder->empty()) continue;
    if (std::string path = InFolder(*folder, fileName); IsThere(path)) return path;
  }
  return "";
}

std::string LocateFirmwareFile(const std::string& fileName) {
  if (std::string found = FindFirmwareFile(fileName); !found.empty()) return found;
  MessagePopup(Text(kErrorTitle), Text(kFileNotFound));
  // The instrument waits after its banner meanwhile, so the update can still go on from here. The
  // chooser opens where the operator chose last, else in their Documents or home folder: the
  // working folder and the command line's, just looked in, lack the file.
  std::string folder;
  if (DirSelectPopup(state.rememberedFirmwareFolder, ChooseFirmwareFolderTitle(fileName), &folder) != 1) return "";
  std::string path = InFolder(folder, fileName);
  if (!IsThere(path)) return "";
  RememberFirmwareFolder(folder);
  return path;
}

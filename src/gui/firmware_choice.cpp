// The window's firmware choice and its check, with the popup the operator sees.
#include "gui/firmware_choice.h"

#include "gui/languages.h"
#include "gui/loader_state.h"
#include "platform/panels.h"

void SelectFirmwareFile(int bootloaderVariant, int packChoice) {
  if (const char* file = FirmwareFileFor(bootloaderVariant, packChoice)) state.firmwarePath = file;
}

int VerifierFichier(const char* path) {
  if (state.update.VerifierFichier(path) == 0) return 0;
  MessagePopup(Text(kErrorTitle), Text(kFileNotFound));
  return -1;
}

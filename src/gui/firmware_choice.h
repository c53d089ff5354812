// The window's firmware choice: the file for the bound model and pack, checked before "START".
#pragma once

#include "core/firmware_image.h"

// Sets state.firmwarePath for the bootloader variant and pack; a pack outside 0..3 leaves it as it was.
void SelectFirmwareFile(int bootloaderVariant, int packChoice);
// Checks the file for the update (see FirmwareImage::VerifierFichier): 0, or -1 after the
// file-not-found popup.
int VerifierFichier(const char* path);

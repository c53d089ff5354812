// The window's firmware choice: the file for the bound model and pack, where it is found, and
// its check before "START".
#pragma once

#include <string>

#include "core/firmware_image.h"

// Sets state.firmwarePath for the bootloader variant and pack; a pack with no file (see
// FirmwareFileFor) leaves it as it was.
void SelectFirmwareFile(int bootloaderVariant, int packChoice);
// Checks the file for the update (see FirmwareImage::VerifierFichier): 0, or -1 after the
// file-not-found popup, or for a file that is there but refused (a checksum file beside it that
// it does not match, or that cannot be read, included), a popup that names it and says what is
// wrong with it.
int VerifierFichier(const char* path);
// The file `fileName`, looked for in the working directory, then the folder of the
// command line, then the folder chosen last; "" if it is in none of them. A file that is there
// but would be refused (a folder of that name, say) is found all the same.
std::string FindFirmwareFile(const std::string& fileName);
// Finds and checks the firmware file named by state.firmwarePath and points state.firmwarePath
// at it. When it is nowhere, after the file-not-found popup the operator may choose the folder
// that holds it; that folder is remembered. 0, or -1 once the operator has been told or cancelled.
int LocateFirmwareFile();

// The window's side of the firmware choice: where a file is found, and what the operator is told
// of it. The session (core/instrument_session.h) chooses the file and checks it.
#pragma once

#include <string>

#include "core/firmware_image.h"

// The file `fileName`, looked for in the working directory, then the folder of the
// command line, then the folder chosen last; "" if it is in none of them. A file that is there
// but would be refused (a folder of that name, say) is found all the same.
std::string FindFirmwareFile(const std::string& fileName);
// Where the firmware file `fileName` is (see FindFirmwareFile). When it is nowhere, after the
// file-not-found popup the operator may choose the folder that holds it; that folder is
// remembered. "" once the operator has been told or cancelled.
std::string LocateFirmwareFile(const std::string& fileName);
// The file at `path` was refused at its check: the file-not-found popup for a file that is not
// there, else a popup that names it and says what is wrong with it (a checksum file beside it
// that it does not match, or that cannot be read, included).
void ShowRefusedFirmware(const std::string& path, const FirmwareImage& check);
// The file at `path` is sent, though the checksum file `list` beside it names only others: the
// log says that it was not checked.
void ShowUncheckedFirmware(const std::string& path, const std::string& list);

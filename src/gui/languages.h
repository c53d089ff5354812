// Every text that changes with the operator language, one row per text, indexed by LanguageIndex.
#pragma once

#include <array>
#include <string>

#include "gui/loader_state.h"

using LanguageTable = std::array<const char*, 5>;

constexpr int kLanguageCount = 5;
constexpr int kFirstLanguageControl = 18;  // MAIN_LANG_FR; the control id minus 18 is the index

extern const LanguageTable kQuitLabel;
extern const LanguageTable kErrorTitle;
extern const LanguageTable kFileNotFound;
extern const LanguageTable kTransferInterrupted;
extern const LanguageTable kTransferError;
extern const LanguageTable kDurationWord;
extern const LanguageTable kMinutesWord;
extern const LanguageTable kDetected;
extern const LanguageTable kBatteryWarning;
extern const LanguageTable kInstructions;
// Captions of the main panel that the program localises as well; each language's three button
// shortcuts differ from one another.
extern const LanguageTable kStartLabel;
extern const LanguageTable kStopLabel;
extern const LanguageTable kEraseLampLabel;
extern const LanguageTable kProgramLampLabel;
// A firmware file that is there but cannot be sent; "%s" stands for its path.
extern const LanguageTable kFirmwareNotAFile;
extern const LanguageTable kFirmwareUnreadable;
extern const LanguageTable kFirmwareTooLarge;
extern const LanguageTable kFirmwareEmpty;
// A firmware file held to a checksum file beside it. Mismatch: "%s" stand for the firmware file's
// path, then the checksum file's; the others: the checksum file's path, then (malformed) its line.
extern const LanguageTable kFirmwareChecksumMismatch;
extern const LanguageTable kChecksumFileUnreadable;
extern const LanguageTable kChecksumFileMalformed;
// Log line for a firmware file that a checksum file beside it does not name, so it goes out
// unchecked: "%s" stand for the firmware file's path, then the checksum file's.
extern const LanguageTable kNoChecksumLine;
// Lines of the loader's own about updates it had to end, and ports it could not open.
extern const LanguageTable kImageUnreadable;
extern const LanguageTable kLinkLost;
extern const LanguageTable kNoAnswer;
extern const LanguageTable kPermissionDenied;  // one "%s": the device path
extern const LanguageTable kPortBusy;          // one "%s": the device (COM4, /dev/ttyUSB0)
// Title of the folder chooser; "%s" stands for the firmware file's name.
extern const LanguageTable kChooseFirmwareFolder;
// Log line when an update could not start for want of its firmware file; "%s": the file's name.
extern const LanguageTable kFirmwareMissing;

// Support addresses: France for French, the international one for every other language.
extern const char* const kSupportContactFrance;
extern const char* const kSupportContactInternational;

inline bool IsValidLanguage(int index) { return index >= 0 && index < kLanguageCount; }

// The row's text in the current operator language (French if the index is ever out of range).
const char* Text(const LanguageTable& row);
// Permission line for `device`, in the current language.
std::string PermissionDeniedLine(const std::string& device);
// Line for `device` held by another program, in the current language.
std::string PortBusyLine(const std::string& device);
// Folder chooser title for the firmware file `fileName`, in the current language.
std::string ChooseFirmwareFolderTitle(const std::string& fileName);
// What to do once the update of `fileName` could not start, in the current language.
std::string FirmwareMissingLine(const std::string& fileName);
// What is wrong with the firmware file at `path`, refused for `refusal` (not kNone, not kMissing:
// those have no text of their own), in the current language; a checksum refusal also names the
// checksum file and, for a malformed one, its faulty line.
std::string RefusedFirmwareText(FileRefusal refusal, const std::string& path, const std::string& checksumFile = "",
                                int checksumLine = 0);

// The log line of kNoChecksumLine for the firmware file at `path` and the checksum file beside it.
std::string NoChecksumLineText(const std::string& path, const std::string& checksumFile);

// The language's ISO 639-1 code ("fr", "en", "de", "es", "it"); French's for an index out of range.
const char* LanguageCode(int index);
// Shows the main panel, and the toolkit's own dialogs, in the language of radio button `control`
// (18..22) and makes it current.
void ApplyLanguage(int control);

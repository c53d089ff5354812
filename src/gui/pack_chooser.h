// The language-pack popup of the B model: the operator picks the firmware's language pack.
#pragma once

// Loads the popup afresh and shows it on top of the instructions popup.
void ShowPackChooser();
// Commit on a control of the popup: a pack button or OK (which starts the update).
void PackChooserCommit(int panel, int control);
// The popup's close box: the update is cancelled, the scan ends and the bootloader is released.
void CancelPackChooser();

// The port scan: Start opens every serial port and listens for a bootloader while the
// instructions popup is up; closing the popup ends the scan.
#pragma once

// Start (commit of MAIN_SEARCH): clears the main panel, opens ports 1..99, shows the instructions.
// Holds the panel thread 0.1 s per port opened.
void StartScan();
// End of the scan: closes every scanned port except the bootloader's and removes the popup.
void EndScan();

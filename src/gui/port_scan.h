// The port scan: Start opens every serial port and listens for a bootloader while the
// instructions popup is up; closing the popup ends the scan.
#pragma once

// Start (commit of MAIN_SEARCH): clears the main panel, opens ports 1..99, shows the instructions.
// Holds the panel thread 0.1 s per port opened. Until EndScan, a look twice a second (real time)
// opens the devices that have appeared since, and those refused before for access or as busy, and
// closes the ports whose device has gone; each port opened holds the panel thread 0.1 s again.
// Within a scan a device keeps its port number while it is present; the bound bootloader's port
// is never touched by these looks.
void StartScan();
// End of the scan: stops watching for devices, closes every scanned port except the bootloader's
// and removes the popup.
void EndScan();

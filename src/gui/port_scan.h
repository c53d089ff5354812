// The port scan: Start opens every serial port and listens for a bootloader while the
// instructions popup is up; closing the popup ends the scan.
#pragma once

#include <functional>
#include <string>

// Start (commit of MAIN_SEARCH): clears the main panel, opens every port (1..kLastPort) that the
// port map lists, shows the instructions. The opens run on threads of their own (an open can
// block for seconds on a real PC), never on the panel thread: each port listens as soon as its
// open has returned. Until EndScan, a look twice a second (real time) opens the devices that have
// appeared since, and those refused before for access or as busy (unless their last open was slow:
// see PortWatch), and closes the ports whose device has gone. Within a scan a device keeps its port
// number while it is present; the bound bootloader's port is never touched by these looks.
void StartScan();
// End of the scan: stops watching for devices, closes every scanned port except the bootloader's
// and removes the popup, at once: a port whose open is still under way is closed as it returns.
// Found nothing: the log names the ports refused for access and those another program holds.
void EndScan();
// Tests only: the scan opens ports with `open` instead of OpenForListening (empty: that again).
void SetScanOpenForTests(std::function<int(int port, const std::string& device)> open);

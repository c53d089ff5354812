// Start and end of an update: from a bound bootloader to "START", and back to the idle panel.
#pragma once

// Picks and checks the firmware file, ends the scan, sends "START" and shows the update state.
// Without a usable file it releases the bootloader instead and the scan goes on listening.
void DemarrerMiseAJour();
// Closes the bootloader port and returns the main panel to idle; keeps the outcome shown.
void FinConnexion();
// The Stop button: ends the worker, if any, then the connection.
void StopUpdate();

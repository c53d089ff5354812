// Start and end of an update: from a bound bootloader to "START", and back to the idle panel.
#pragma once

#include <string>

#include "core/instrument_session.h"

// What the window's session asks and shows before "START": the firmware file is looked for where
// the window keeps firmware (or the operator chooses its folder), a refused one is named in a
// popup, and the scan ends just before "START".
class WindowFrontEnd final : public SessionFrontEnd {
 public:
  std::string Locate(const std::string& name) override;
  void Refused(const std::string& name, const std::string& path, const FirmwareImage& check) override;
  void Unchecked(const std::string& path, const std::string& list) override;
  void BeforeStart() override;
};

// Starts the bound instrument's session with the operator's pack: the file is found and checked,
// the scan ends, "START" goes out, and the main panel shows the update state. Without a usable
// file it releases the bootloader instead and the scan goes on listening.
void DemarrerMiseAJour();
// Closes the bootloader port and returns the main panel to idle; keeps the outcome shown.
void FinConnexion();
// The Stop button: ends the worker, if any, then the connection.
void StopUpdate();

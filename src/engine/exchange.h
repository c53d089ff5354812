// The loader's side of the update dialogue: its reactions to the bootloader's messages.
#pragma once

#include <cstdint>
#include <string>

#include "engine/reception.h"

// Reacts to a message of the bound bootloader (anything but the banner). `text` is the received
// text; a reaction may replace it with the line to log in its place. Panel thread.
void OnBootMessage(BootMessage message, std::string& text);

// Sends an 8-digit upper-case hexadecimal number to the bound port, after the 0.1 s pause.
void SendNumber(std::uint32_t value);

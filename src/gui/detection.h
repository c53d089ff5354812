// Bootloader detection: the first banner binds the loader to its port and starts the update.
#pragma once

#include <string>

// Reaction to a banner received on `port`; logs `text`. Panel thread.
void OnBanner(int port, const std::string& text);

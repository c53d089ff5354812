// Bootloader detection: the first banner binds the loader to its port and starts the update.
#pragma once

#include <string>

#include "core/protocol.h"

// Reaction to a banner of `variant` received on `port`; logs `text`. Panel thread.
void OnBanner(int port, const std::string& text, BootloaderVariant variant);

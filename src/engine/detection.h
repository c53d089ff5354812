// Bootloader detection: the first banner binds the loader to its port and starts the update.
#pragma once

#include <string>

// Reaction to a banner received on `port`. Logs `text` itself and empties it. Panel thread.
void OnBanner(int port, std::string& text);

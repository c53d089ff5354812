// Bootloader detection: the first banner binds the loader to its port and starts the update.
#pragma once

#include "core/line_reception.h"

// Reaction to the banner `banner` received on `port`; logs its text. Panel thread.
void OnBanner(int port, const ReceivedText& banner);

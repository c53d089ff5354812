// A line read on a thread of its own, for a front end with no event loop (the command line): the
// wait for a banner, then the bound update's dialogue read and routed to it until the update ends.
// The window reads its ports through Reception instead, from its event loop.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/line_reception.h"
#include "core/link.h"
#include "core/update.h"

// Listens on the open `link` until a bootloader's banner arrives, and returns its reception;
// nothing once `stop()` holds or the line is closed or lost. What else arrives is someone else's
// conversation and is dropped. `tail` is the line's (see ReceiveMessage). `stop` is looked at
// every 0.2 s (real time) at least, and after each read. Blocks the calling thread until then.
std::optional<ReceivedText> AwaitBanner(Link& link, std::string& tail, const std::function<bool()>& stop,
                                        ProtocolClock& clock = SystemClock());

// Runs an update that has begun (Begin) to its end, on the calling thread, which becomes the
// update's own: reads its bound line with `tail`, hands what arrives to OnMessage, runs the
// watchdog once a second (on the update's clock), and stops at a finished stage, or interrupts
// the update once `interrupted()` holds (looked at every 0.2 s of real time at least). Then ends
// the worker and returns Decide(). Blocks the calling thread for the whole dialogue.
UpdateOutcome ReadUntilEnd(InstrumentUpdate& update, std::string& tail, const std::function<bool()>& interrupted);

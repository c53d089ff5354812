// Reception of the bootloader's text on a line: the wait, the cap, NUL removal, and recognition.
// Both front ends read every port through here, each over its port's link (core/serial_link.h).
#pragma once

#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/link.h"
#include "core/protocol.h"

constexpr int kReceiveCapacity = 500;  // bytes read by one call, NUL bytes included
constexpr int kShortestMessage = 6;    // anything shorter is ignored

// What the recogniser found in a text: the message, and for a banner the model it names.
struct Recognition {
  BootMessage message = BootMessage::kNone;
  BootloaderVariant model = 0;  // kVariantBase or kVariantB for a banner, else 0
};

// One read of a line, recognised.
struct ReceivedText {
  std::string text;        // the bytes this read took in, NUL bytes dropped (Latin-1): what the log shows
  std::string recognised;  // the port's carried tail, then `text`: where `message` was looked for
  BootMessage message = BootMessage::kNone;
  BootloaderVariant model = 0;  // a banner's model (see Recognition)
};

// Reads what `link` has received and recognises it. Waits 0.05 s (scaled, on `clock`) for the rest
// of the line, looking at the link every few milliseconds so that what arrives meanwhile is taken
// in before a hang-up could discard it; then reads while bytes are waiting, 1 ms (scaled) apart,
// at most kReceiveCapacity bytes, and drops NUL bytes. Holds the calling thread for about 0.55 s
// (scaled) at most; the window calls it on its panel thread.
// `tail` belongs to the line (empty when it is opened): a read that the cap cut and that found no
// message leaves its last characters there, one fewer than the longest pattern, and the next read
// looks for a message in them and its own bytes together, so that a message cut by the cap is
// still found, and found once. Any other read empties it. When the tail and the new bytes make
// fewer than kShortestMessage characters, nothing is returned (empty text, kNone).
ReceivedText ReceiveMessage(Link& link, std::string& tail, ProtocolClock& clock = SystemClock());

// The first message pattern found anywhere in `text`, ignoring letter case, in the fixed order:
// banner ("Qelt5 Bootloader v", the base model, then "Qelt5-B Bootloader v", the B model),
// "START OK", "LOAD CRC", "LOAD DATA", "SUCCESSFUL UPDATE", "ERROR".
Recognition RecognizeMessage(std::string_view text);

// The first message other than a banner in `text` (in the same fixed order), or kNone. An
// instrument that repeats its banner can put it in the same read as the dialogue's next word,
// which the banner, found first, would hide: once "START" has gone out to the bound port, a
// banner read from it is also acted on for this message.
BootMessage MessageBesideBanner(std::string_view text);

// Received text (Latin-1) as the log shows it, in UTF-8. Each line that a line break inside the
// text begins is indented by kReceivedContinuation: the device's words stay as they came, but a
// device cannot start a line of the log that reads as one of the loader's own ("Operation
// successful ..."). The text's first line continues whatever the log ends with, as before.
std::string ReceivedTextForLog(std::string_view received);
constexpr std::string_view kReceivedContinuation = "  ";

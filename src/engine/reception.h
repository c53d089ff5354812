// Reception of the bootloader's text on every listening port, and recognition of its messages.
#pragma once

#include <string>
#include <string_view>

enum class BootMessage { kNone, kBanner, kStartOk, kLoadCrc, kLoadData, kSuccess, kError };

constexpr int kReceiveCapacity = 500;  // bytes read by one call, NUL bytes included
constexpr int kShortestMessage = 6;    // anything shorter is ignored

// The first message pattern found anywhere in `text`, ignoring letter case, in the fixed order:
// banner, "START OK", "LOAD CRC", "LOAD DATA", "SUCCESSFUL UPDATE", "ERROR".
BootMessage RecognizeMessage(std::string_view text);

// Line callback of every listening port. Panel thread. Holds the panel thread for 0.05 s plus
// 1 ms per byte read, at most kReceiveCapacity bytes: about 0.55 s at most.
void Reception(int port, int eventMask, void* data);

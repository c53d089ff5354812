// Line reception: read what a port has received, clean it, recognise it, react and log.
#include "engine/reception.h"

#include "engine/detection.h"
#include "engine/exchange.h"
#include "engine/loader_state.h"
#include "loaderQelt5.h"
#include "platform/format.h"
#include "platform/panels.h"
#include "platform/serial.h"
#include "platform/utility.h"

BootMessage RecognizeMessage(std::string_view text) {
  struct Pattern {
    const char* words;
    BootMessage message;
  };
  static constexpr Pattern patterns[] = {
      {"Qelt5 Bootloader v", BootMessage::kBanner},   {"Qelt5-B Bootloader v", BootMessage::kBanner},
      {"START OK", BootMessage::kStartOk},            {"LOAD CRC", BootMessage::kLoadCrc},
      {"LOAD DATA", BootMessage::kLoadData},          {"SUCCESSFUL UPDATE", BootMessage::kSuccess},
      {"ERROR", BootMessage::kError},
  };
  for (const Pattern& pattern : patterns) {
    if (ContainsIgnoreCase(text, pattern.words)) return pattern.message;
  }
  return BootMessage::kNone;
}

void Reception(int port, int eventMask, void*) {
  if ((eventMask & kComEventRxChar) == 0) return;

  std::string text;
  text.reserve(kReceiveCapacity);
  Delay(0.05);  // let the rest of the line arrive
  // Every byte read counts against the capacity, NUL bytes too: a device that floods NULs (one on
  // another line rate, say) must not hold the panel thread for as long as its stream lasts.
  for (int read = 0; read < kReceiveCapacity && GetInQLen(port) > 0; ++read) {
    int byte = ComRdByte(port);
    if (byte < 0) break;
    if (byte != 0) text.push_back(static_cast<char>(byte));  // NUL bytes are dropped
    Delay(0.001);
  }
  if (text.size() < kShortestMessage) return;

  const BootMessage message = RecognizeMessage(text);
  if (message == BootMessage::kBanner) {
    OnBanner(port, text);
  } else if (message != BootMessage::kNone) {
    // Only the bound bootloader drives the update: the same words from any other port are
    // shown in the log and otherwise ignored.
    if (port == state.bootPort.load()) {
      state.lastMessageTime = std::chrono::steady_clock::now();
      OnBootMessage(message, text);
    }
  }
  if (!text.empty()) SetCtrlVal(state.mainPanel, MAIN_LOG, Latin1ToUtf8(text));
  ProcessDrawEvents();
}

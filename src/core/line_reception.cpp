// Line reception: read what a line has received, clean it and recognise it.
#include "core/line_reception.h"

#include <algorithm>
#include <chrono>

#include "text/utf8.h"

namespace {

struct Pattern {
  std::string_view words;
  Recognition found;
};

// In the order of recognition: only the first one found counts. A text that holds both banners is
// the base model's, as the base banner comes first.
constexpr Pattern kPatterns[] = {
    {"Qelt5 Bootloader v", {BootMessage::kBanner, kVariantBase}},
    {"Qelt5-B Bootloader v", {BootMessage::kBanner, kVariantB}},
    {"START OK", {BootMessage::kStartOk}},
    {"LOAD CRC", {BootMessage::kLoadCrc}},
    {"LOAD DATA", {BootMessage::kLoadData}},
    {"SUCCESSFUL UPDATE", {BootMessage::kSuccess}},
    {"ERROR", {BootMessage::kError}},
};

constexpr std::size_t LongestPattern() {
  std::size_t longest = 0;
  for (const Pattern& pattern : kPatterns) longest = std::max(longest, pattern.words.size());
  return longest;
}

// Enough to hold the start of any message the cap cut, too little to hold a whole one: the tail
// comes from a read that found none, so a message found with it ends in the new bytes.
constexpr std::size_t kTailLength = LongestPattern() - 1;

constexpr auto kLookInterval = std::chrono::milliseconds(2);

// The wait for the rest of the line. Each look makes the serial layer take in what has arrived: a
// line that hangs up right after its last words must not take them with it.
void AwaitRestOfLine(Link& link, ProtocolClock& clock) {
  const auto end = clock.Now() + std::chrono::duration_cast<ProtocolClock::Duration>(
                                     std::chrono::duration<double>(kRestOfLineSeconds * clock.TimeScale()));
  for (;;) {
    link.BytesWaiting();
    const auto left = end - clock.Now();
    if (left <= ProtocolClock::Duration::zero()) return;
    clock.SleepFor(std::chrono::duration<double>(std::min<ProtocolClock::Duration>(left, kLookInterval)).count());
  }
}

}  // namespace

ReceivedText ReceiveMessage(Link& link, std::string& tail, ProtocolClock& clock) {
  std::string text;
  text.reserve(kReceiveCapacity);
  AwaitRestOfLine(link, clock);
  // Every byte read counts against the capacity, NUL bytes too: a device that floods NULs (one on
  // another line rate, say) must not hold the reading thread for as long as its stream lasts.
  int read = 0;
  for (; read < kReceiveCapacity && link.BytesWaiting() > 0; ++read) {
    int byte = link.ReadByte();
    if (byte < 0) break;
    if (byte != 0) text.push_back(static_cast<char>(byte));  // NUL bytes are dropped
    clock.Delay(kPerByteReadSeconds);
  }

  std::string recognised = tail + text;
  const bool tooShort = recognised.size() < static_cast<std::size_t>(kShortestMessage);
  const auto [message, model] = tooShort ? Recognition{} : RecognizeMessage(recognised);
  if (read == kReceiveCapacity && message == BootMessage::kNone) {
    tail = recognised.substr(recognised.size() - std::min(recognised.size(), kTailLength));
  } else {
    tail.clear();
  }
  if (tooShort) return {};
  return {std::move(text), std::move(recognised), message, model};
}

std::string ReceivedTextForLog(std::string_view received) {
  std::string shown;
  shown.reserve(received.size() + 8);
  bool lineBegun = false;  // a line break came, and nothing of the next line yet
  for (const char c : received) {
    if (c == '\r' || c == '\n') {
      lineBegun = true;
    } else if (lineBegun) {
      shown += kReceivedContinuation;
      lineBegun = false;
    }
    shown += c;
  }
  return Latin1ToUtf8(shown);
}

Recognition RecognizeMessage(std::string_view text) {
  for (const Pattern& pattern : kPatterns) {
    if (ContainsIgnoreCase(text, pattern.words)) return pattern.found;
  }
  return {};
}

BootMessage MessageBesideBanner(std::string_view text) {
  for (const Pattern& pattern : kPatterns) {
    if (pattern.found.message != BootMessage::kBanner && ContainsIgnoreCase(text, pattern.words)) {
      return pattern.found.message;
    }
  }
  return BootMessage::kNone;
}

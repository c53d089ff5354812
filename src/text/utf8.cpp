// Byte handling for received and outside text.
#include "text/utf8.h"

#include <algorithm>
#include <cctype>

// Turns bytes from outside into text that can be shown or searched. Utf8SequenceLength is the
// judge for printing: AppendPrintable walks the text by the lengths it returns and replaces what
// it rejects, and Printable supplies the string to append to.
std::string Latin1ToUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    if (byte < 0x80) {
      text.push_back(static_cast<char>(byte));
    } else {
      // The top two bits go into the lead byte and the low six into the next: 0xE9 becomes 0xC3
      // 0xA9.
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

bool ContainsIgnoreCase(std::string_view text, std::string_view pattern) {
  // Taking unsigned char keeps bytes above 0x7F from reaching tolower as negative values, which it
  // does not accept.
  auto lower = [](unsigned char c) { return std::tolower(c); };
  auto found = std::search(text.begin(), text.end(), pattern.begin(), pattern.end(),
                           [&](char a, char b) { return lower(a) == lower(b); });
  return found != text.end() || pattern.empty();
}

std::size_t Utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // where the second byte may lie
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size is tested first, so a cut-off sequence returns 0 before byte(1) could read past the
  // end.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

void AppendPrintable(std::string& out, std::string_view text, bool keepTab) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t sequence = Utf8SequenceLength(text.substr(i));
    const bool control = sequence == 1 ? (byte < 0x20 && !(keepTab && byte == '\t')) || byte == 0x7F
                                       : sequence == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (sequence == 0 || control) {
      out += '?';
      // A bad byte is skipped alone, so a valid sequence right behind it is still recognised.
      i += sequence == 0 ? 1 : sequence;
    } else {
      out.append(text.substr(i, sequence));
      i += sequence;
    }
  }
}

std::string Printable(std::string_view text, bool keepTab) {
  std::string out;
  out.reserve(text.size());
  AppendPrintable(out, text, keepTab);
  return out;
}

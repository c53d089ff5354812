// Formatting of the loader's quoted texts, and received bytes shown as Latin-1.
#include "platform/format.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

std::string ZeroPadded(long long value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*lld", std::clamp(width, 0, 20), value);
  return text;
}

std::string Hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

std::string Fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", std::clamp(digits, 0, 12), value);
  return text;
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    if (byte < 0x80) {
      text.push_back(static_cast<char>(byte));
    } else {
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

bool ContainsIgnoreCase(std::string_view text, std::string_view pattern) {
  auto lower = [](unsigned char c) { return std::tolower(c); };
  auto found = std::search(text.begin(), text.end(), pattern.begin(), pattern.end(),
                           [&](char a, char b) { return lower(a) == lower(b); });
  return found != text.end() || pattern.empty();
}

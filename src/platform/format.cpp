// Formatting of the loader's quoted texts, and received bytes shown as Latin-1. Numbers go through
// std::to_chars and std::from_chars, which never look at the locale: the window's toolkit sets
// the desktop's locale for the whole process, and a German or French one writes a decimal comma.
#include "platform/format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

std::string ZeroPadded(long long value, int width) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  std::string digits(text, end);
  const bool negative = value < 0;
  const std::size_t wanted = static_cast<std::size_t>(std::clamp(width, 0, 20));
  if (digits.size() < wanted) digits.insert(negative ? 1 : 0, wanted - digits.size(), '0');
  return digits;
}

std::string Hex8(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) text[i] = kDigits[value & 0xF];
  return text;
}

std::string Fixed(double value, int digits) {
  // Room for the largest double written out in full, with its sign, point and 12 digits after it.
  char text[400];
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, std::clamp(digits, 0, 12));
  return result.ec == std::errc() ? std::string(text, result.ptr) : std::string();
}

std::optional<double> ParseDecimal(std::string_view text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (text.empty() || result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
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

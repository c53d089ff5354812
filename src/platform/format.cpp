// Formatting of the loader's quoted texts, and received bytes shown as Latin-1. Numbers go through
// std::to_chars and std::from_chars, which never look at the locale: the window's toolkit sets
// the desktop's locale for the whole process, and a German or French one writes a decimal comma.
#include "platform/format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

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

namespace {

// Length of the well-formed UTF-8 sequence that `text` starts with (no overlong form, no surrogate,
// nothing above U+10FFFF), or 0 if it starts with none.
std::size_t Utf8SequenceLength(std::string_view text) {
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
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

std::string UnicodeEscape(unsigned char byte) { return "\\u00" + Hex8(byte).substr(6); }

}  // namespace

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t sequence = Utf8SequenceLength(text.substr(i));
    if (sequence == 0) {
      // Not UTF-8 (a path's bytes on Linux may be anything): the byte read as Latin-1, as the
      // loader shows every received byte, so that the report stays valid and the byte readable.
      json += UnicodeEscape(byte);
      ++i;
      continue;
    }
    if (byte == '"' || byte == '\\') {
      json += '\\';
      json += text[i];
    } else if (byte < 0x20 || byte == 0x7F) {
      json += UnicodeEscape(byte);
    } else if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F: a terminal may take U+009B for CSI, as it takes ESC [.
      json += UnicodeEscape(static_cast<unsigned char>(text[i + 1]));
    } else {
      json.append(text.substr(i, sequence));
    }
    i += sequence;
  }
  return json + '"';
}

void AppendPrintable(std::string& out, std::string_view text, bool keepTab) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t sequence = Utf8SequenceLength(text.substr(i));
    const bool control = sequence == 1 ? (byte < 0x20 && !(keepTab && byte == '\t')) || byte == 0x7F
                                       : sequence == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (sequence == 0 || control) {
      out += '?';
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

std::string IsoUtc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto milliseconds = floor<std::chrono::milliseconds>(time);
  const auto day = floor<days>(milliseconds);
  const year_month_day date{day};
  const hh_mm_ss clock{milliseconds - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

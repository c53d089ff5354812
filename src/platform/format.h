// Text formatting for the quoted texts, byte handling for received text, and the JSON strings and
// UTC times of the reports. Format strings are always constants of this program; received text is
// only ever an argument.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Zero-padded decimal of at least `width` digits: (7, 2) -> "07", (100, 2) -> "100".
std::string ZeroPadded(long long value, int width);
// Eight upper-case hexadecimal digits: 4 -> "00000004", 0xff807fff -> "FF807FFF".
std::string Hex8(std::uint32_t value);
// Fixed-point with `digits` after the point: (512, 1) -> "512.0", whatever the locale.
std::string Fixed(double value, int digits);
// `text`, all of it, as a finite decimal number with a point ("0.02", "1e3"), whatever the locale;
// nullopt for anything else (a comma, spaces, a sign '+', "inf"). Every number the programs read
// from their options or the environment goes through here.
std::optional<double> ParseDecimal(std::string_view text);
// Bytes as Latin-1 characters, re-encoded as UTF-8 (every byte value maps to one character).
std::string Latin1ToUtf8(std::string_view bytes);
// Case-insensitive (ASCII) search of `pattern` anywhere in `text`.
bool ContainsIgnoreCase(std::string_view text, std::string_view pattern);

// `text` as a JSON string that is valid UTF-8, quotes included: '"' and '\\' escaped, every
// control character (C0 below 0x20, DEL, and C1 U+0080..U+009F, which a received byte 0x9B
// becomes as Latin-1) as \u00XX, other well-formed UTF-8 as it stands, and every other byte as
// the \u00XX of its Latin-1 reading (a lone 0xE9 becomes \u00E9, "é"; a lone 0x9B \u009B). So
// the text cannot steer a terminal or console that shows the JSON.
std::string JsonString(std::string_view text);
// Appends `text` to `out` as a terminal may safely show it: C0 controls (tab too, unless
// `keepTab`), DEL, C1 controls and every byte that is not part of well-formed UTF-8 become '?'.
void AppendPrintable(std::string& out, std::string_view text, bool keepTab = false);
std::string Printable(std::string_view text, bool keepTab = false);
// A point in time as ISO 8601 UTC with milliseconds: "2026-12-15T13:09:01.250Z".
std::string IsoUtc(std::chrono::system_clock::time_point time);

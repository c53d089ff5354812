// Text formatting for the quoted texts, and byte handling for received text.
// Format strings are always constants of this program; received text is only ever an argument.
#pragma once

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

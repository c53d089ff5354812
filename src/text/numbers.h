// Numbers written and read as the loader's texts and records show them, whatever the desktop's
// locale. Plain functions of their arguments: any thread, nothing blocks.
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

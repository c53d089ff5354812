// Received bytes and outside text made safe to show: Latin-1 read as UTF-8, well-formed UTF-8
// told apart from the rest, and text a terminal may print. Format strings are always constants of
// this program; received text is only ever an argument. Plain functions: any thread, nothing blocks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Bytes as Latin-1 characters, re-encoded as UTF-8 (every byte value maps to one character).
std::string Latin1ToUtf8(std::string_view bytes);
// Case-insensitive (ASCII) search of `pattern` anywhere in `text`.
bool ContainsIgnoreCase(std::string_view text, std::string_view pattern);

// Length of the well-formed UTF-8 sequence that `text` starts with (no overlong form, no surrogate,
// nothing above U+10FFFF), or 0 if it starts with none (or is empty).
std::size_t Utf8SequenceLength(std::string_view text);

// Appends `text` to `out` as a terminal may safely show it: C0 controls (tab too, unless
// `keepTab`), DEL, C1 controls and every byte that is not part of well-formed UTF-8 become '?'.
void AppendPrintable(std::string& out, std::string_view text, bool keepTab = false);
std::string Printable(std::string_view text, bool keepTab = false);

// JSON text of the reports and the history: strings that stay valid UTF-8 and harmless on a
// terminal whatever bytes they carry. A plain function: any thread, nothing blocks.
#pragma once

#include <string>
#include <string_view>

// `text` as a JSON string that is valid UTF-8, quotes included: '"' and '\\' escaped, every
// control character (C0 below 0x20, DEL, and C1 U+0080..U+009F, which a received byte 0x9B
// becomes as Latin-1) as \u00XX, other well-formed UTF-8 as it stands, and every other byte as
// the \u00XX of its Latin-1 reading (a lone 0xE9 becomes \u00E9, "é"; a lone 0x9B \u009B). So
// the text cannot steer a terminal or console that shows the JSON.
std::string JsonString(std::string_view text);

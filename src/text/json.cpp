// JSON strings written by hand: the writers need nothing else of JSON, and the escapes are the
// ones that keep a report readable when it carries a port's bytes.
#include "text/json.h"

#include "text/numbers.h"
#include "text/utf8.h"

namespace {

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

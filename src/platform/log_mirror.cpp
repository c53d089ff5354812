// The window's log mirror on standard error (QELT5_LOG=1): the decision and the one printed form.
#include "platform/log_mirror.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Appends `text` with whatever a terminal could take for a command replaced by '?': C0 and C1
// control characters (tab kept) and every byte that is not part of well-formed UTF-8.
void AppendPrintable(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += (lead < 0x20 && lead != '\t') || lead == 0x7F ? '?' : static_cast<char>(lead);
      ++i;
      continue;
    }
    const size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    bool wellFormed = length != 0 && i + length <= text.size();
    for (size_t k = 1; wellFormed && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      wellFormed = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
    }
    if (!wellFormed) {
      out += '?';
      ++i;
      continue;
    }
    const bool c1Control = lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c1Control) {
      out += '?';
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
}

const char* Word(Mirrored what) {
  switch (what) {
    case Mirrored::kLog: return "log";
    case Mirrored::kMessage: return "message";
    case Mirrored::kFolderChooser: return "folder chooser";
  }
  return "";
}

}  // namespace

bool LogMirrorOn() {
  static const bool on = [] {
    const char* value = std::getenv("QELT5_LOG");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return on;
}

std::string LogMirrorLines(Mirrored what, std::string_view name, std::string_view text) {
  std::string head = Word(what);
  head += ' ';
  AppendPrintable(head, name);
  head += ':';
  std::string lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) {
      lines += head;
      lines += ' ';
      AppendPrintable(lines, text.substr(start, end - start));
      lines += '\n';
    }
    start = end + 1;
  }
  if (lines.empty() && what != Mirrored::kLog) lines = head + '\n';
  return lines;
}

void MirrorToStandardError(Mirrored what, std::string_view name, std::string_view text) {
  if (!LogMirrorOn()) return;
  const std::string lines = LogMirrorLines(what, name, text);
  if (lines.empty()) return;
  std::fwrite(lines.data(), 1, lines.size(), stderr);
  std::fflush(stderr);
}

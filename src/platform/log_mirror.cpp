// The window's log mirror on standard error (QELT5_LOG=1): the decision and the one printed form.
#include "platform/log_mirror.h"

#include <cstdio>
#include <cstdlib>

#include "text/utf8.h"

namespace {

// Gives each non-empty line of a shown text the same printable head, and writes the lines to
// standard error as one block, formatting nothing while the environment switch is off.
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
  AppendPrintable(head, name, true);
  head += ':';
  std::string lines;
  size_t start = 0;
  // The test is <= because start lands on the size after a closing break; "a\r\nb" gives "a", an
  // empty piece between CR and LF that is skipped, then "b".
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) {
      lines += head;
      lines += ' ';
      AppendPrintable(lines, text.substr(start, end - start), true);
      lines += '\n';
    }
    start = end + 1;
  }
  // A text that is empty or holds only breaks printed nothing above, so the head alone shows that
  // the popup appeared.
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

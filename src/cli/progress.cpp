// Console progress: ANSI redraw on a terminal, plain lines elsewhere.
#include "cli/progress.h"

Progress::Progress(std::FILE* stream, bool terminal, bool quiet)
    : stream_(stream), terminal_(terminal), quiet_(quiet) {}

void Progress::ClearDrawnLines() {
  if (drawnLines_ == 0) return;
  // Up to the first drawn line, then clear from there to the end of the screen.
  std::fprintf(stream_, "\x1b[%zuA\r\x1b[J", drawnLines_);
  drawnLines_ = 0;
}

void Progress::Message(const std::string& text) {
  if (quiet_) return;
  std::lock_guard lock(mutex_);
  ClearDrawnLines();
  std::fprintf(stream_, "%s\n", text.c_str());
  std::fflush(stream_);
}

void Progress::Warning(const std::string& text) { LineToStandardError("qelt5-update: " + text); }

void Progress::Verbose(const std::string& text) { LineToStandardError(text); }

void Progress::LineToStandardError(const std::string& line) {
  std::lock_guard lock(mutex_);
  ClearDrawnLines();
  std::fflush(stream_);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void Progress::Event(const std::string& text) {
  if (terminal_) return;
  Message(text);
}

void Progress::Redraw(const std::vector<std::string>& lines) {
  if (!terminal_ || quiet_) return;
  std::lock_guard lock(mutex_);
  if (questionUp_) return;
  if (drawnLines_ > 0) std::fprintf(stream_, "\x1b[%zuA", drawnLines_);
  for (const std::string& line : lines) std::fprintf(stream_, "\r\x1b[2K%s\n", line.c_str());
  drawnLines_ = lines.size();
  std::fflush(stream_);
}

void Progress::Results(const std::vector<std::string>& lines) {
  std::lock_guard lock(mutex_);
  // On a terminal the redrawn lines stay above, as they last stood.
  drawnLines_ = 0;
  for (const std::string& line : lines) std::fprintf(stream_, "%s\n", line.c_str());
  std::fflush(stream_);
}

void Progress::BeginQuestion(const std::string& text) {
  std::lock_guard lock(mutex_);
  ClearDrawnLines();
  questionUp_ = true;
  std::fflush(stream_);
  std::fprintf(stderr, "%s", text.c_str());
  std::fflush(stderr);
}

void Progress::EndQuestion() {
  std::lock_guard lock(mutex_);
  questionUp_ = false;
}

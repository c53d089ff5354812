// Progress on the console: on a terminal, one line per instrument redrawn in place; elsewhere, one
// plain line per event. Every thread writes through here, so lines never interleave.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class Progress {
 public:
  // `stream`: standard output, or standard error when the JSON report goes to standard output.
  Progress(std::FILE* stream, bool terminal, bool quiet);

  bool Terminal() const { return terminal_; }
  // A line for the operator (a refusal and its fix), unless quiet.
  void Message(const std::string& text);
  // A problem of the run itself (an output that cannot be written): on standard error after the
  // program's name, even when quiet; the redrawn lines give way to it.
  void Warning(const std::string& text);
  // One event of one instrument (a stage reached, an outcome): printed on its own line when the
  // stream is not a terminal, unless quiet; on a terminal the redrawn lines show it.
  void Event(const std::string& text);
  // A line of an instrument's log (--verbose): on standard error, even when quiet; the redrawn
  // lines give way to it. `text` must be printable already.
  void Verbose(const std::string& text);
  // Redraws the instruments' lines in place (terminal only, unless quiet or a question is up).
  void Redraw(const std::vector<std::string>& lines);
  // The results: always printed, below whatever came before.
  void Results(const std::vector<std::string>& lines);

  // A question on standard error: the redrawn lines give way until EndQuestion.
  void BeginQuestion(const std::string& text);
  void EndQuestion();

 private:
  // Moves up over the redrawn lines and clears them, so that what follows takes their place.
  void ClearDrawnLines();
  // `line` on standard error, once the drawn lines are cleared and the progress stream flushed.
  void LineToStandardError(const std::string& line);

  std::mutex mutex_;
  std::FILE* stream_;
  const bool terminal_;
  const bool quiet_;
  std::size_t drawnLines_ = 0;
  bool questionUp_ = false;
};

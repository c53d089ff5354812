// Terminal checks for the standard streams (POSIX).
#include "platform/terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

bool IsTerminal(int stream) {
  if (stream < 0 || stream > 2) return false;
  return isatty(stream) == 1;
}

bool IsTerminalFile(std::FILE* file) { return file != nullptr && isatty(fileno(file)) == 1; }

int WaitForStandardInput(double seconds) {
  // The negated comparison refuses NaN as well as negative times, since every comparison with NaN
  // is false.
  if (!(seconds >= 0.0)) return -1;
  pollfd input{STDIN_FILENO, POLLIN, 0};
  const int result = poll(&input, 1, static_cast<int>(seconds * 1000.0));
  // A signal that interrupts the wait counts as no input yet, not as a failure.
  if (result < 0) return errno == EINTR ? 0 : -1;
  return result > 0 ? 1 : 0;
}

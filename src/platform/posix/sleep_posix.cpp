// Short sleeps on POSIX systems, whose clock sleeps already last what they say.
#include <chrono>
#include <thread>

#include "platform/sleep.h"

void SleepFor(double seconds) {
  if (!(seconds > 0.0)) return;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

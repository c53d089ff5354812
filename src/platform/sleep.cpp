// The time scale, read from QELT5_TIME_SCALE, and the scaled sleep every protocol wait takes (the
// real sleep is each system's own: posix/sleep_posix.cpp, win32/sleep_win32.cpp).
#include "platform/sleep.h"

#include <atomic>
#include <cstdlib>
#include <optional>

#include "text/numbers.h"

namespace {

std::atomic<double>& Scale() {
  static std::atomic<double> scale{TimeScaleOf(std::getenv("QELT5_TIME_SCALE"))};
  return scale;
}

}  // namespace

double TimeScaleOf(const char* text) {
  const std::optional<double> scale = ParseDecimal(text != nullptr ? text : "");
  // A bad value must not make every wait zero or endless: fall back to real time.
  return scale && *scale > 0.0 && *scale <= 100.0 ? *scale : 1.0;
}

double TimeScale() { return Scale().load(); }

void SetTimeScale(double scale) {
  if (scale > 0.0) Scale().store(scale);
}

void Delay(double seconds) {
  if (!(seconds > 0.0)) return;
  SleepFor(seconds * TimeScale());
}

// ISO 8601 from the calendar of <chrono>, which knows no time zone but UTC here.
#include "text/utc_time.h"

#include <cstdio>

// Splits one time point, floored to milliseconds, into a calendar date and a clock time and prints
// both as text.
std::string IsoUtc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Floor rounds toward the past, so 1 ms before the epoch reads 1969-12-31 at 23:59:59.999.
  const auto milliseconds = floor<std::chrono::milliseconds>(time);
  const auto day = floor<days>(milliseconds);
  const year_month_day date{day};
  const hh_mm_ss clock{milliseconds - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

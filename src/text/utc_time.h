// Points in time as the reports and the history write them. A plain function: any thread,
// nothing blocks, and the desktop's locale and time zone play no part.
#pragma once

#include <chrono>
#include <string>

// A point in time as ISO 8601 UTC with milliseconds: "2026-12-15T13:09:01.250Z".
std::string IsoUtc(std::chrono::system_clock::time_point time);

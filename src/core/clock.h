// The core's seam to time: the clock every wait of the dialogue is measured on, so that tests can
// run the dialogue on a clock of their own. SystemClock() is the real one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class ProtocolClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~ProtocolClock() = default;
  virtual TimePoint Now() = 0;
  // The protocol's time scale: each protocol wait lasts its seconds times this (QELT5_TIME_SCALE
  // on the system clock).
  virtual double TimeScale() = 0;
  // Sleeps `seconds` of the protocol's time, scaled: the calling thread is held that long.
  virtual void Delay(double seconds) = 0;
  // Sleeps `seconds` of this clock's time, unscaled, as closely as the system allows.
  virtual void SleepFor(double seconds) = 0;
  // A pause until `until` that `cutShort()` ends early: waits on `changed` with `lock` held (as
  // condition_variable::wait_until does), and returns cutShort(). Whoever makes cutShort() true
  // notifies `changed` under the lock.
  virtual bool PauseUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, TimePoint until,
                          const std::function<bool()>& cutShort) = 0;
  // A wait for `done()`, announced on `changed`, bounded by `until`: returns done(). Unlike a
  // pause, its bound is only a bound: what it waits for is another thread.
  virtual bool AwaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, TimePoint until,
                          const std::function<bool()>& done) = 0;
};

// The real clock: steady time, the protocol's waits scaled by the time scale of platform/sleep.h.
ProtocolClock& SystemClock();

// `seconds` of the protocol's time on `clock`, scaled, never rounded down.
ProtocolClock::Duration ScaledOn(ProtocolClock& clock, double seconds);

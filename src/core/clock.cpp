// The real clock, over the platform's sleeps and the protocol's time scale.
#include "core/clock.h"

#include "platform/sleep.h"

namespace {

// Holds no state of its own, so the one instance that SystemClock() hands out can serve several
// threads at once.
class SteadyClock final : public ProtocolClock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  // Without the leading :: the name would find this method and recurse without end.
  double TimeScale() override { return ::TimeScale(); }
  void Delay(double seconds) override { ::Delay(seconds); }
  void SleepFor(double seconds) override { ::SleepFor(seconds); }
  bool PauseUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, TimePoint until,
                  const std::function<bool()>& cutShort) override {
    // The predicate is tested before any wait, so a deadline already past still returns its
    // current value.
    return changed.wait_until(lock, until, cutShort);
  }
  bool AwaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, TimePoint until,
                  const std::function<bool()>& done) override {
    return changed.wait_until(lock, until, done);
  }
};

}  // namespace

ProtocolClock& SystemClock() {
  static SteadyClock clock;
  return clock;
}

ProtocolClock::Duration ScaledOn(ProtocolClock& clock, double seconds) {
  // Rounds a fraction of a tick up: 2.5 ticks become 3, so no wait falls short.
  return std::chrono::ceil<ProtocolClock::Duration>(std::chrono::duration<double>(seconds * clock.TimeScale()));
}

// One look at the serial devices: release what has gone, open what has come, each open on a
// thread of its own.
#include "platform/port_watch.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/serial.h"

namespace {

using Clock = PortWatch::Clock;

// Worth another open while the device stays: access may be granted (the dialout group), another
// program may let go, and a port closed as lost may be back before a look sees its device gone.
// A listed device that was not there at its open may come: on Windows the port map cannot tell
// whether a listed COM port exists, so the open is the only look at it. A driver that refused the
// line settings may take them next time (a state another program left, a device still starting),
// and one that timed out may answer (after the slow opens' pause).
bool WorthRetrying(int result) {
  return result == kComErrPermission || result == kComErrBusy || result == kComErrIo ||
         result == kComErrNoDevice || result == kComErrConfig || result == kComErrTimeout;
}

// The open threads of every watch, counted so that the program can let them finish before exit.
// Never destroyed: a thread may still be counting itself out while the statics go.
struct OpenThreads {
  std::mutex mutex;
  std::condition_variable allReturned;
  int running = 0;
};

OpenThreads& Threads() {
  static auto* threads = new OpenThreads;
  return *threads;
}

// An open's thread has returned, or never started.
void CountOut() {
  OpenThreads& all = Threads();
  std::lock_guard lock(all.mutex);
  if (--all.running == 0) all.allReturned.notify_all();
}

}  // namespace

// One open, from its start to the watching thread taking in its result (or, abandoned, to its
// port being closed). Guarded by Shared::mutex.
struct PortWatch::Attempt {
  int port = 0;
  std::string device;
  bool returned = false;
  bool abandoned = false;
  int result = kComErrUnknown;
};

// What a watch shares with its open threads, which may outlive it.
struct PortWatch::Shared {
  struct Pause {
    std::string device;
    Clock::time_point until{};
  };
  mutable std::mutex mutex;
  std::array<std::shared_ptr<Attempt>, kLastPort + 1> attempts;
  std::array<Pause, kLastPort + 1> pauses;
};

namespace {

std::function<Clock::time_point()> ClockOf(const PortWatch::Hooks& hooks) {
  if (hooks.now) return hooks.now;
  return [] { return Clock::now(); };
}

}  // namespace

PortWatch::PortWatch() : shared_(std::make_shared<Shared>()) { Reset(); }

PortWatch::~PortWatch() { Abandon(); }

void PortWatch::Reset() {
  Abandon();
  result_.fill(kComErrNoDevice);
  for (std::string& device : device_) device.clear();
}

void PortWatch::Abandon() {
  std::vector<int> opened;  // returned open, never taken in: closed here, its thread is gone
  {
    std::lock_guard lock(shared_->mutex);
    for (auto& attempt : shared_->attempts) {
      if (!attempt || attempt->abandoned) continue;
      if (!attempt->returned) {
        attempt->abandoned = true;  // its thread closes the port
        continue;
      }
      if (attempt->result == 0) opened.push_back(attempt->port);
      attempt.reset();
    }
  }
  for (int port : opened) CloseCom(port);
}

bool PortWatch::Opening() const {
  std::lock_guard lock(shared_->mutex);
  for (const auto& attempt : shared_->attempts) {
    if (attempt) return true;
  }
  return false;
}

bool PortWatch::Opening(int port) const {
  if (port < kFirstPort || port > kLastPort) return false;
  std::lock_guard lock(shared_->mutex);
  return shared_->attempts[port] != nullptr;
}

void PortWatch::Start(int port, const std::string& device, const Hooks& hooks) {
  auto attempt = std::make_shared<Attempt>();
  attempt->port = port;
  attempt->device = device;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->attempts[port] = attempt;
  }
  OpenThreads& threads = Threads();
  {
    std::lock_guard lock(threads.mutex);
    ++threads.running;
  }
  auto run = [shared = shared_, attempt, open = hooks.open, now = ClockOf(hooks)] {
    const Clock::time_point began = now();
    const int result = open(attempt->port, attempt->device);
    const Clock::time_point ended = now();
    bool close = false;
    {
      std::lock_guard lock(shared->mutex);
      attempt->result = result;
      attempt->returned = true;
      if (ended - began > kSlowOpen || result == kComErrTimeout)
        shared->pauses[attempt->port] = Shared::Pause{attempt->device, ended + kSlowOpenPause};
      if (attempt->abandoned) {
        close = result == 0;
        if (!close && shared->attempts[attempt->port] == attempt) shared->attempts[attempt->port].reset();
      }
    }
    if (close) {
      CloseCom(attempt->port);
      // Only now may the watch open the number again: until here the port was still ours.
      std::lock_guard lock(shared->mutex);
      if (shared->attempts[attempt->port] == attempt) shared->attempts[attempt->port].reset();
    }
    CountOut();
  };
  try {
    std::thread(std::move(run)).detach();
  } catch (const std::system_error&) {
    // No thread to be had now: the next look tries again.
    CountOut();
    std::lock_guard lock(shared_->mutex);
    shared_->attempts[port].reset();
  }
}

void PortWatch::Collect(const Hooks& hooks) {
  std::vector<std::shared_ptr<Attempt>> returned;
  {
    std::lock_guard lock(shared_->mutex);
    for (auto& attempt : shared_->attempts) {
      if (!attempt || !attempt->returned || attempt->abandoned) continue;
      returned.push_back(std::move(attempt));
    }
  }
  for (const auto& attempt : returned) {
    const int port = attempt->port;
    int result = attempt->result;
    if (result == 0 && hooks.listen) {
      result = hooks.listen(port, attempt->device);
      if (result != 0) CloseCom(port);
    }
    result_[port] = result;
  }
}

void PortWatch::Look(const std::set<int>& held, const Hooks& hooks) {
  Collect(hooks);
  std::map<int, std::string> previous;
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    if (!device_[port].empty()) previous[port] = device_[port];
  }
  const std::map<int, std::string> present = PresentPortMap(previous, held);
  const Clock::time_point now = ClockOf(hooks)();
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    if (held.contains(port)) continue;
    const auto found = present.find(port);
    std::string device = found == present.end() ? std::string() : found->second;
    if (!device.empty() && hooks.wanted && !hooks.wanted(port, device)) device.clear();
    bool paused = false;
    bool closeReturned = false;
    {
      std::lock_guard lock(shared_->mutex);
      if (auto& attempt = shared_->attempts[port]) {
        // Under way: wait for it, unless its device has gone from the number meanwhile.
        if (attempt->device != device && !attempt->abandoned) {
          if (attempt->returned) {
            closeReturned = attempt->result == 0;
            attempt.reset();
          } else {
            attempt->abandoned = true;
          }
        }
        if (attempt || !closeReturned) continue;
      }
      const Shared::Pause& pause = shared_->pauses[port];
      paused = !device.empty() && pause.device == device && now < pause.until;
    }
    if (closeReturned) {
      CloseCom(port);
      continue;
    }
    const bool same = device == device_[port];
    int& result = result_[port];
    if (result == 0) {
      const bool lost = same && ComLost(port) != 0;
      if (same && !lost) continue;
      hooks.release(port);
      result = kComErrIo;
      if (lost) continue;  // tried again from the next look on
    }
    device_[port] = device;
    if (device.empty()) {
      result = kComErrNoDevice;
    } else if ((!same || WorthRetrying(result)) && !paused) {
      Start(port, device, hooks);
    }
  }
}

void PortWatch::ReleaseAll(const std::set<int>& held, const Hooks& hooks) {
  Abandon();
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    if (result_[port] == 0 && !held.contains(port)) hooks.release(port);
  }
}

bool PortWatch::WaitForOpens(double seconds) {
  OpenThreads& threads = Threads();
  std::unique_lock lock(threads.mutex);
  return threads.allReturned.wait_for(lock, std::chrono::duration<double>(seconds),
                                      [&threads] { return threads.running == 0; });
}

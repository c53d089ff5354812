// The ports a listener keeps open while it waits for bootloaders, and one look at the devices
// present now: ports whose device has gone are released, new devices are opened. The window's scan
// and the command line both listen this way.
//
// Threads: a watch belongs to one thread, its watching thread (the window's panel thread, the
// command line's main thread), which makes every call on it; only WaitForOpens may be called from
// anywhere, and only the `open` hook runs elsewhere. No call waits for an open: on a real PC an
// open can block for seconds (a sleeping USB CDC device, a paired Bluetooth port whose device is
// away, a driver that waits for its hardware), and the window must answer meanwhile. Each open runs
// on a thread of its own; the watching thread takes in what it returned at its next Look or
// Collect, and only then does the port listen. A port whose open is still under way is simply not
// listening yet. So Look, Collect and ReleaseAll take as long as the hooks they call on the
// watching thread, and the reading of the port map (names only: no device is opened for it), no
// more: the lock they share with the opens' threads is held only to hand a result over.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/port_map.h"

class PortWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // An open that takes longer than this, or times out, is not tried again before kSlowOpenPause
  // has passed since it returned: each try of such a device holds a thread for as long again.
  static constexpr std::chrono::seconds kSlowOpen{1};
  static constexpr std::chrono::seconds kSlowOpenPause{30};

  struct Hooks {
    // Opens `port` on `device`, ready for listening: 0 or the negative ComError. Runs on a thread
    // of its own and may block as long as the driver makes it, so it must not use the watcher's
    // state; it may outlive the watch (a port it opens for a watch that has ended is closed).
    std::function<int(int port, const std::string& device)> open;
    // On the watching thread, once `port` has opened: starts listening on it (installs its
    // callback, starts its reader). 0, or a negative ComError, and then the watch closes the port.
    // The watching thread waits for it: it should return at once.
    std::function<int(int port, const std::string& device)> listen;
    // On the watching thread: stops listening on `port` and closes it. The watching thread waits
    // for it: it may wait for a reader that the close cuts short, never for a device.
    std::function<void(int port)> release;
    // On the watching thread, at once: whether `port` on `device` may be listened to at all
    // (empty: every port).
    std::function<bool(int port, const std::string& device)> wanted;
    // The clock of the slow opens' pause (empty: the steady clock); read on the opens' threads too.
    std::function<Clock::time_point()> now;
  };

  PortWatch();
  // Abandons the opens under way, as ReleaseAll does, without waiting for them; releases nothing
  // else.
  ~PortWatch();
  PortWatch(const PortWatch&) = delete;
  PortWatch& operator=(const PortWatch&) = delete;

  // Forgets every port: none open, none with a device. Does not release anything; opens under way
  // are abandoned (see ReleaseAll). Slow opens' pauses are kept: they belong to the devices.
  void Reset();
  // One look at the devices present now, after a Collect. A port whose device has gone or was
  // lost is released; a device new to its number is opened, and so is one refused before for
  // access, as busy, as not there, for its line settings or by a time-out (the operator may fix
  // that meanwhile, the device may come),
  // unless its last open was slow (kSlowOpen) and its pause has not passed. A port whose open is
  // under way is left until it has returned. The ports in `held` (bound to an update) are not
  // touched and keep their numbers.
  void Look(const std::set<int>& held, const Hooks& hooks);
  // Takes in the opens that have returned since the last Look or Collect: each port opened starts
  // listening (`listen`). Cheap: for calling often while Opening().
  void Collect(const Hooks& hooks);
  // Ends the watch: releases every open port outside `held`. Opens under way are abandoned: each
  // closes its port as it returns, never listens, and this watch does not open its port again
  // until then. The results stay as the last look left them, for the record (which devices were
  // refused); Reset before the next Look.
  void ReleaseAll(const std::set<int>& held, const Hooks& hooks);

  // The result of the port's last open that returned: 0 open and listening, else a negative
  // ComError (kComErrNoDevice when it has no device).
  int Result(int port) const { return result_[port]; }
  // The device the port stands for in this watch ("" if none).
  const std::string& Device(int port) const { return device_[port]; }
  // Whether an open of this watch is under way, or has returned and is not taken in yet.
  bool Opening() const;
  bool Opening(int port) const;

  // Blocks the calling thread (any thread) up to `seconds` until every open of every watch has
  // returned (and an abandoned one has closed its port): true if they all have, at once if none is
  // under way. Before exit, so that no open is cut off half done; never while a panel must answer.
  static bool WaitForOpens(double seconds);

 private:
  struct Attempt;
  struct Shared;

  void Start(int port, const std::string& device, const Hooks& hooks);
  void Abandon();

  std::shared_ptr<Shared> shared_;
  std::array<int, kLastPort + 1> result_{};
  std::array<std::string, kLastPort + 1> device_{};
};

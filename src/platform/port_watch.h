// The ports a listener keeps open while it waits for bootloaders, and one look at the devices
// present now: ports whose device has gone are released, new devices are opened. The window's scan
// and the command line both listen this way.
#pragma once

#include <array>
#include <functional>
#include <set>
#include <string>

#include "platform/port_map.h"

class PortWatch {
 public:
  struct Hooks {
    // Opens `port` on `device` and starts listening; returns 0 or the negative ComError.
    std::function<int(int port, const std::string& device)> open;
    // Stops listening on `port` and closes it.
    std::function<void(int port)> release;
    // Whether `port` on `device` may be listened to at all (empty: every port).
    std::function<bool(int port, const std::string& device)> wanted;
  };

  // Forgets every port: none open, none with a device. Does not release anything.
  void Reset();
  // One look at the devices present now. A port whose device has gone or was lost is released; a
  // device new to its number is opened, and so is one refused before for access, as busy or as
  // not there (the operator may fix that meanwhile, or the device may come). The ports in `held`
  // (bound to an update) are not touched and keep their numbers.
  void Look(const std::set<int>& held, const Hooks& hooks);
  // Ends the watch: releases every open port outside `held`. The results stay as the last look
  // left them, for the record (which devices were refused); Reset before the next Look.
  void ReleaseAll(const std::set<int>& held, const Hooks& hooks);

  // The result of the port's last open: 0 open and listening, else a negative ComError
  // (kComErrNoDevice when it has no device).
  int Result(int port) const { return result_[port]; }
  // The device the port stands for in this watch ("" if none).
  const std::string& Device(int port) const { return device_[port]; }

 private:
  std::array<int, kLastPort + 1> result_{};
  std::array<std::string, kLastPort + 1> device_{};
};

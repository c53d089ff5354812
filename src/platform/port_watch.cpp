// One look at the serial devices: release what has gone, open what has come.
#include "platform/port_watch.h"

#include <map>

#include "platform/serial.h"

namespace {

// Worth another open while the device stays: access may be granted (the dialout group), another
// program may let go, and a port closed as lost may be back before a look sees its device gone.
// A listed device that was not there at its open may come: on Windows the port map cannot tell
// whether a listed COM port exists, so the open is the only look at it.
bool WorthRetrying(int result) {
  return result == kComErrPermission || result == kComErrBusy || result == kComErrIo ||
         result == kComErrNoDevice;
}

}  // namespace

void PortWatch::Reset() {
  result_.fill(kComErrNoDevice);
  for (std::string& device : device_) device.clear();
}

void PortWatch::Look(const std::set<int>& held, const Hooks& hooks) {
  std::map<int, std::string> previous;
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    if (!device_[port].empty()) previous[port] = device_[port];
  }
  const std::map<int, std::string> present = PresentPortMap(previous, held);
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    if (held.contains(port)) continue;
    const auto found = present.find(port);
    std::string device = found == present.end() ? std::string() : found->second;
    if (!device.empty() && hooks.wanted && !hooks.wanted(port, device)) device.clear();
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
    } else if (!same || WorthRetrying(result)) {
      result = hooks.open(port, device);
    }
  }
}

void PortWatch::ReleaseAll(const std::set<int>& held, const Hooks& hooks) {
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    if (result_[port] == 0 && !held.contains(port)) hooks.release(port);
  }
}

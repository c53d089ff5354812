// The bookkeeping that every serial layer shares, whatever its devices: the table of open ports,
// the guard that keeps a port's device alive for one call, the release of closed ports on threads
// of their own, the input queue each open port keeps, and the checks every service makes before a
// layer touches its device. A layer's Port type derives from PortState and adds its device,
// `ReleaseDevice()` and `CancelWaits()` (wakes every wait on the port, for CloseCom).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/port_map.h"
#include "platform/serial.h"

namespace serial_ports {

using Clock = std::chrono::steady_clock;

inline Clock::time_point After(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

inline bool ValidPort(int port) { return port >= kFirstPort && port <= kLastPort; }

// A descriptor or handle that closes itself. `Traits` gives `Handle`, `None()`, `Valid(handle)`
// and `Close(handle)`.
template <typename Traits>
class Unique {
 public:
  using Handle = typename Traits::Handle;
  Unique() = default;
  explicit Unique(Handle handle) : handle_(handle) {}
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  ~Unique() { Reset(); }

  Handle Get() const { return handle_; }
  bool Valid() const { return Traits::Valid(handle_); }
  void Reset(Handle handle = Traits::None()) {
    if (Valid()) Traits::Close(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_ = Traits::None();
};

// Putting the line back and closing it can wait for the driver (on a stalled USB adapter, up to
// its closing time of 30 s), so CloseCom hands the port to a thread of its own for that. One
// thread per release rather than one queue: a device that stalls then holds up no other device's
// release (which would leave it busy for the next scan), and no thread stays once all are done.
template <typename Port>
class Releaser {
 public:
  void Hand(const std::shared_ptr<Port>& port) {
    JoinEnded();
    {
      std::lock_guard lock(mutex_);
      auto slot = running_.emplace(running_.end());
      try {
        // The thread moves its own slot to ended_, under the lock held until the slot is filled.
        *slot = std::thread(&Releaser::Run, this, slot, port, hook_);
        return;
      } catch (const std::system_error&) {
        running_.erase(slot);
      }
    }
    // No thread to be had: late, on this thread, is better than leaving the device locked.
    port->ReleaseDevice();
  }

  bool WaitForAll(Clock::time_point deadline) {
    bool done = false;
    {
      std::unique_lock lock(mutex_);
      done = allDone_.wait_until(lock, deadline, [this] { return running_.empty(); });
    }
    JoinEnded();
    return done;
  }

  void SetHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

 private:
  using Slot = typename std::list<std::thread>::iterator;

  void Run(Slot slot, std::shared_ptr<Port> port, const std::function<void()>& hook) {
    if (hook) hook();
    port->ReleaseDevice();
    std::lock_guard lock(mutex_);
    ended_.splice(ended_.end(), running_, slot);
    if (running_.empty()) allDone_.notify_all();
  }

  // Threads that have finished are joined by whoever comes next, never by themselves.
  void JoinEnded() {
    std::list<std::thread> ended;
    {
      std::lock_guard lock(mutex_);
      ended.swap(ended_);
    }
    for (std::thread& thread : ended) thread.join();
  }

  std::mutex mutex_;
  std::condition_variable allDone_;
  std::list<std::thread> running_;
  std::list<std::thread> ended_;
  std::function<void()> hook_;
};

template <typename Port>
class PortTable {
 public:
  std::shared_ptr<Port> Find(int port) {
    if (!ValidPort(port)) return nullptr;
    std::lock_guard lock(mutex_);
    return ports_[port];
  }
  // False if the number is taken (another thread opened it meanwhile).
  bool Publish(int port, std::shared_ptr<Port> opened) {
    std::lock_guard lock(mutex_);
    if (ports_[port]) return false;
    ports_[port] = std::move(opened);
    return true;
  }
  std::shared_ptr<Port> Take(int port) {
    std::lock_guard lock(mutex_);
    std::shared_ptr<Port> taken;
    taken.swap(ports_[port]);
    return taken;
  }

 private:
  std::mutex mutex_;
  std::array<std::shared_ptr<Port>, kLastPort + 1> ports_;
};

// Keeps an open port's device alive for the length of one call: CloseCom waits until no call uses
// it any more, and no call starts once CloseCom has begun.
template <typename Port>
class PortUse {
 public:
  PortUse(PortTable<Port>& table, int port) {
    if (!ValidPort(port)) {
      error_ = kComErrBadPort;
      return;
    }
    Enter(table.Find(port));
  }
  explicit PortUse(std::shared_ptr<Port> port) { Enter(std::move(port)); }
  PortUse(const PortUse&) = delete;
  PortUse& operator=(const PortUse&) = delete;
  ~PortUse() {
    if (!port_) return;
    std::lock_guard lock(port_->mutex);
    if (--port_->users == 0) port_->idle.notify_all();
  }

  explicit operator bool() const { return port_ != nullptr; }
  int Error() const { return error_; }
  Port* operator->() const { return port_.get(); }
  Port& operator*() const { return *port_; }
  const std::shared_ptr<Port>& Shared() const { return port_; }

 private:
  void Enter(std::shared_ptr<Port> port) {
    if (!port) return;
    std::lock_guard lock(port->mutex);
    if (port->closing) return;
    ++port->users;
    port_ = std::move(port);
  }

  std::shared_ptr<Port> port_;
  int error_ = kComErrNotOpen;
};

// Marks the port as closing, wakes its waits (`wake`), and waits until every call has left it.
template <typename Port, typename Wake>
void StopCalls(Port& port, Wake wake) {
  std::unique_lock lock(port.mutex);
  port.closing = true;
  port.callback = nullptr;
  wake();
  port.idle.wait(lock, [&] { return port.users == 0; });
}

// Closed ports are put back on releaser threads. Never destroyed: a release still stalled when the
// process exits must not find it gone.
template <typename Port>
Releaser<Port>& Releases() {
  static auto* releaser = new Releaser<Port>;
  return *releaser;
}

// Never destroyed, as the releaser is not: an open still under way on a thread of its own when the
// program leaves (a stalled Bluetooth port, say) publishes or closes its port after main returns.
template <typename Port>
PortTable<Port>& OpenPorts() {
  static auto* table = new PortTable<Port>;
  return *table;
}

// ---- Service bodies that are the same on every layer --------------------------------------

inline bool ValidSeconds(double seconds) { return seconds >= 0.0 && seconds <= 3600.0; }

// Standard baud rates 1200..921600, parity 0 none / 1 odd / 2 even, 5..8 data bits, 1 or 2 stop bits.
inline bool ValidLine(long baudRate, int parity, int dataBits, int stopBits) {
  static constexpr long kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
  return std::find(std::begin(kRates), std::end(kRates), baudRate) != std::end(kRates) && parity >= 0 &&
         parity <= 2 && dataBits >= 5 && dataBits <= 8 && stopBits >= 1 && stopBits <= 2;
}

// The device an open of `port` names: `deviceName` when given, else the port map's ("" if none).
inline std::string DeviceToOpen(int port, const char* deviceName) {
  if (deviceName != nullptr && *deviceName != '\0') return deviceName;
  const auto map = CurrentPortMap();
  const auto found = map.find(port);
  return found == map.end() ? std::string() : found->second;
}

// OpenComConfig's body: `opened` is the new port, `openDevice(Port&)` opens its device (whose name
// and baud rate are set), 0 or a negative ComError. A port that fails is released as it goes.
template <typename Port, typename OpenDevice>
int Open(int port, const char* deviceName, long baudRate, int parity, int dataBits, int stopBits,
         std::shared_ptr<Port> opened, OpenDevice openDevice) {
  if (!ValidPort(port)) return kComErrBadPort;
  if (!ValidLine(baudRate, parity, dataBits, stopBits)) return kComErrBadArgument;
  if (OpenPorts<Port>().Find(port)) return kComErrBusy;
  opened->device = DeviceToOpen(port, deviceName);
  if (opened->device.empty()) return kComErrNoDevice;
  opened->baudRate = baudRate;
  if (int result = openDevice(*opened); result < 0) return result;
  // Another thread may have opened the number meanwhile.
  return OpenPorts<Port>().Publish(port, std::move(opened)) ? 0 : kComErrBusy;
}

// `call(Port&)` on an open port, whose result it returns; the error of a port that is not open.
template <typename Port, typename Call>
int WithPort(int port, Call call) {
  PortUse<Port> use(OpenPorts<Port>(), port);
  if (!use) return use.Error();
  return call(*use);
}

// ComWrt's body: `write(Port&)` writes the `count` bytes, one writer at a time, on an open port
// that CloseCom has not begun to close and whose device has not gone.
template <typename Port, typename Write>
int WriteTo(int port, const char* buffer, int count, Write write) {
  if (count < 0 || (buffer == nullptr && count > 0)) return kComErrBadArgument;
  PortUse<Port> use(OpenPorts<Port>(), port);
  if (!use) return use.Error();
  if (count == 0) return 0;
  std::lock_guard writeLock(use->writeMutex);
  {
    // A writer that queued behind one that CloseCom cancelled must not start now.
    std::lock_guard lock(use->mutex);
    if (use->closing) return kComErrCancelled;
  }
  if (use->gone.load()) return kComErrIo;
  return write(*use);
}

template <typename Port>
std::string DeviceName(int port) {
  if (!ValidPort(port)) return {};
  if (auto open = OpenPorts<Port>().Find(port)) return open->device;
  return DeviceToOpen(port, nullptr);
}

template <typename Port>
int WaitForReleases(double seconds) {
  if (!ValidSeconds(seconds)) return kComErrBadArgument;
  return Releases<Port>().WaitForAll(After(seconds)) ? 0 : kComErrTimeout;
}

template <typename Port>
int SetTimeout(int port, double seconds) {
  if (!ValidSeconds(seconds)) return kComErrBadArgument;
  return WithPort<Port>(port, [seconds](Port& open) {
    open.timeoutSeconds.store(seconds);
    return 0;
  });
}

// ---- The port's own input queue -------------------------------------------------------------

// A device that hangs up takes the input its driver still holds with it (a pseudo-terminal whose
// far end closes, an unplugged USB adapter), so each port takes in what arrives as soon as it
// looks at the device and keeps it here until it is read, as the classic library's input queue
// does. Bounded: what does not fit stays in the driver until there is room. Reads are served from
// here first. Its own lock guards the bytes; the layer lets one filler at a time read the device,
// so that bytes keep their order.
class InputQueue {
 public:
  // The open's input queue size; one too small to hold a message (or none, -1) gives 512.
  explicit InputQueue(int requestedSize)
      : bytes_(requestedSize < 30 ? 512 : static_cast<std::size_t>(std::min(requestedSize, 1 << 16))) {}

  std::size_t Size() const {
    std::lock_guard lock(mutex_);
    return size_;
  }
  std::size_t Room() const {
    std::lock_guard lock(mutex_);
    return bytes_.size() - size_;
  }
  // Appends what fits of `count` bytes.
  void Put(const unsigned char* data, std::size_t count) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < count && size_ < bytes_.size(); ++i) {
      bytes_[(first_ + size_) % bytes_.size()] = data[i];
      ++size_;
    }
  }
  // The oldest byte (0..255), or -1 when the queue is empty.
  int Take() {
    std::lock_guard lock(mutex_);
    if (size_ == 0) return -1;
    const int byte = bytes_[first_];
    first_ = (first_ + 1) % bytes_.size();
    --size_;
    return byte;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    first_ = 0;
    size_ = 0;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<unsigned char> bytes_;
  std::size_t first_ = 0;
  std::size_t size_ = 0;
};

// What a port of every layer holds besides its device, which the layer's Port adds.
struct PortState {
  explicit PortState(int inputQueueSize) : input(inputQueueSize) {}
  PortState(const PortState&) = delete;
  PortState& operator=(const PortState&) = delete;

  // Set at open, before the port is published; constant afterwards.
  std::string device;
  long baudRate = 38400;

  std::atomic<double> timeoutSeconds{1.0};
  std::atomic<bool> gone{false};  // the device hung up or failed; lost once `input` is empty too
  InputQueue input;

  std::mutex mutex;
  std::condition_variable idle;
  int users = 0;  // calls that are using the device right now
  bool closing = false;
  ComCallback callback = nullptr;
  void* callbackData = nullptr;
  std::thread watcher;    // raises the callbacks; started by InstallComCallback, joined by CloseCom
  bool watching = false;  // the watcher has not decided to end
  std::atomic<bool> reportHandled{false};  // the panel thread is done with the watcher's report

  std::mutex writeMutex;  // one writer at a time, so two threads' chunks never interleave
};

// A port is lost once its device has gone and everything it took in before has been read: until
// then the bytes are handed out as usual, and the port still raises its callback for them.
template <typename Port>
bool Lost(const Port& port) {
  return port.gone.load() && port.input.Size() == 0;
}

}  // namespace serial_ports

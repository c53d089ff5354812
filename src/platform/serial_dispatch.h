// Input callbacks, the same on every serial layer: a watcher thread per port that has a callback
// reports the port's input to the panel thread through the front end's runner, and the panel
// thread runs the callbacks one at a time. A layer only says how to watch its device.
//
// Besides what serial_ports.h asks of a layer's Port, it provides `WakeWatcher()` (any thread;
// wakes the watcher's Wait once, also if it is not waiting yet) and an `InputWatch` class made
// from the Port on the watcher thread:
//   bool Keep();  takes in what the device holds now and keeps watching it; false when it cannot
//                 watch the device now (the queue full, another reader at the device, gone)
//   Woke Wait(bool device, std::chrono::milliseconds wait);  waits for CloseCom (kClosed), a
//                 WakeWatcher (kWoken), the device if `device` (kDevice), or `wait` (kForever:
//                 no limit)
//   void Take();  after kDevice: takes in what the device brought
// and, found by argument-dependent lookup, `int InputWaiting(Port&)` (bytes waiting, negative
// once lost).
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/serial.h"
#include "platform/serial_ports.h"

namespace serial_dispatch {

using serial_ports::Clock;

// serial.h's SetComCallbackRunner.
void SetRunner(ComTaskRunner runner);
bool HaveRunner();
// Hands `task` to the runner, for the panel thread; false when there is no runner.
bool Post(std::function<void()> task);

// Panel thread only. True while a callback runs, nested event loops (popups) included.
bool CallbackRunning();
// Keeps `whenDone` until the running callback returns.
void Defer(std::function<void()> whenDone);
// Runs the callback, the only one while it runs; then what was deferred meanwhile.
void RunCallback(ComCallback callback, int port, void* callbackData);

enum class Woke { kClosed, kWoken, kDevice, kTimedOut };
constexpr std::chrono::milliseconds kForever{-1};

// Input that is still waiting once the panel thread has run a report is reported again only after
// this pause. A report posted at once after each of a flood's reads would keep the keyboard's
// events (Escape on a popup, Stop) waiting behind it for as long as the flood lasts: Windows hands
// a thread its posted messages before its input, and Qt's loop would be as busy. In the pause the
// panel thread's loop takes them.
constexpr std::chrono::milliseconds kReportAgainPause{10};
// How often a watcher looks again while it cannot watch its device (its queue full, say).
constexpr std::chrono::milliseconds kBlockedLook{20};

// Tells the port's watcher that the panel thread is done with its report. Not once CloseCom has
// begun: the watcher's wake-up goes with the device.
template <typename Port>
void ReportHandled(const std::shared_ptr<Port>& port) {
  serial_ports::PortUse<Port> use(port);
  if (!use) return;
  port->reportHandled.store(true);
  port->WakeWatcher();
}

template <typename Port>
void OnInput(const std::weak_ptr<Port>& weakPort, int portNumber);

template <typename Port>
void Report(const std::weak_ptr<Port>& weakPort, int portNumber) {
  Post([weakPort, portNumber] { OnInput(weakPort, portNumber); });
}

// On the panel thread: the port's watcher saw input and waits until this has run. A report that
// comes while a callback runs (perhaps in the nested loop of a popup) is answered as handled when
// that callback returns, so that its watcher reports again after the pause; a callback is never
// entered again.
template <typename Port>
void OnInput(const std::weak_ptr<Port>& weakPort, int portNumber) {
  std::shared_ptr<Port> port = weakPort.lock();
  if (!port) return;
  if (CallbackRunning()) {
    Defer([weakPort] {
      if (std::shared_ptr<Port> later = weakPort.lock()) ReportHandled(later);
    });
    return;
  }
  ComCallback callback = nullptr;
  void* callbackData = nullptr;
  {
    serial_ports::PortUse<Port> use(port);
    if (!use) return;
    {
      std::lock_guard lock(port->mutex);
      callback = port->callback;
      callbackData = port->callbackData;
    }
    // The input may have been read meanwhile; then there is nothing to report.
    if (callback != nullptr && InputWaiting(*port) <= 0) callback = nullptr;
  }
  // No PortUse is held here: the callback may close this port or any other.
  if (callback != nullptr) RunCallback(callback, portNumber, callbackData);
  ReportHandled(port);
}

// The watcher: keeps the device watched, takes in what it brings (so that a hang-up cannot discard
// what arrived, also while a report waits for the panel thread), reports input and waits until the
// panel thread has handled the report, and for nothing else: a port with no input costs no wake-up.
// It ends when the port is closed, its callback removed, or the port lost (a lost port raises no
// callback).
template <typename Port>
void Watch(std::weak_ptr<Port> weakPort, int portNumber) {
  std::shared_ptr<Port> port = weakPort.lock();
  if (!port) return;
  // A watcher that ends says so, under the port's lock, as it decides to: an InstallComCallback
  // that comes after the decision starts a new watcher, one that comes before keeps this one.
  struct Ended {
    Port& port;
    bool said = false;
    ~Ended() {
      if (said) return;
      std::lock_guard lock(port.mutex);
      port.watching = false;
    }
  } ended{*port};
  typename Port::InputWatch device(*port);
  bool reported = false;  // the panel thread has not handled the last report yet
  Clock::time_point reportFrom = Clock::now();
  for (;;) {
    bool watchingDevice = false;
    std::chrono::milliseconds wait = kForever;
    {
      serial_ports::PortUse<Port> use(port);
      if (!use) break;
      {
        std::lock_guard lock(port->mutex);
        if (port->callback == nullptr) {
          port->watching = false;
          ended.said = true;
          break;
        }
      }
      watchingDevice = device.Keep();
      if (serial_ports::Lost(*port)) break;
      if (reported && port->reportHandled.exchange(false)) {
        reported = false;
        reportFrom = Clock::now() + kReportAgainPause;
      }
      if (!reported && port->input.Size() > 0) {
        const Clock::time_point now = Clock::now();
        if (now >= reportFrom) {
          port->reportHandled.store(false);
          Report(weakPort, portNumber);
          reported = true;
        } else {
          wait = std::chrono::ceil<std::chrono::milliseconds>(reportFrom - now);
        }
      }
      if (!watchingDevice && !port->gone.load()) wait = wait == kForever ? kBlockedLook : std::min(wait, kBlockedLook);
    }
    // No PortUse while waiting: a callback may close this port. The port's device outlives the
    // wait: CloseCom joins this thread before it hands the device over for release.
    const Woke woke = device.Wait(watchingDevice, wait);
    if (woke == Woke::kClosed) break;
    if (woke == Woke::kDevice) device.Take();
  }
}

// Takes the port's watcher thread out of the port, for joining outside its lock.
template <typename Port>
std::thread TakeWatcher(Port& port) {
  std::lock_guard lock(port.mutex);
  return std::move(port.watcher);
}

// InstallComCallback's body.
template <typename Port>
int Install(int portNumber, int eventMask, ComCallback callback, void* callbackData) {
  serial_ports::PortUse<Port> use(serial_ports::OpenPorts<Port>(), portNumber);
  if (!use) return use.Error();
  if (eventMask == 0 || callback == nullptr) {
    std::lock_guard lock(use->mutex);
    use->callback = nullptr;  // the watcher sees it and ends, leaving the device to other readers
    use->callbackData = nullptr;
    use->WakeWatcher();
    return 0;
  }
  if ((eventMask & kComEventRxChar) == 0) return kComErrBadArgument;
  if (!HaveRunner()) return kComErrUnknown;  // nowhere to call back from
  bool startWatcher = false;
  {
    std::lock_guard lock(use->mutex);
    use->callback = callback;
    use->callbackData = callbackData;
    startWatcher = !use->watching;
    use->watching = true;
  }
  if (!startWatcher) return 0;
  // The watcher left from a callback removed earlier has ended, or is about to.
  if (std::thread ended = TakeWatcher(*use); ended.joinable()) ended.join();
  std::thread watcher;
  try {
    watcher = std::thread(Watch<Port>, std::weak_ptr<Port>(use.Shared()), portNumber);
  } catch (const std::system_error&) {
    std::lock_guard lock(use->mutex);
    use->watching = false;
    return kComErrUnknown;
  }
  std::lock_guard lock(use->mutex);
  use->watcher = std::move(watcher);
  return 0;
}

// CloseCom's body: `CancelWaits()` wakes every wait on the port, the watcher's included.
template <typename Port>
int Close(int portNumber) {
  if (!serial_ports::ValidPort(portNumber)) return kComErrBadPort;
  std::shared_ptr<Port> closing = serial_ports::OpenPorts<Port>().Take(portNumber);
  if (!closing) return 0;
  serial_ports::StopCalls(*closing, [&] { closing->CancelWaits(); });
  if (std::thread watcher = TakeWatcher(*closing); watcher.joinable()) watcher.join();
  serial_ports::Releases<Port>().Hand(closing);
  return 0;
}

}  // namespace serial_dispatch

// Serial port services on Win32 COM ports: exclusive overlapped opens, reads and writes bounded by
// the port's time-out and ended early by CloseCom, input callbacks raised from a watcher thread
// per port through the front end's runner, and the release of closed ports on threads of their own.
#include "platform/serial.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/port_map.h"
#include "platform/serial_ports.h"

namespace {

using serial_ports::After;
using serial_ports::Clock;
using serial_ports::ValidPort;

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }

  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void Reset(HANDLE handle = nullptr) {
    if (Valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

UniqueHandle NewEvent(bool manualReset) { return UniqueHandle(CreateEventW(nullptr, manualReset, FALSE, nullptr)); }

// "COM4", "com4" and "\\.\COM4" are one device. Windows refuses a second open of a COM port to
// everyone, but Wine does not, so the devices this process holds (open, or being released) are
// kept here too.
std::string DeviceKey(const std::string& device) {
  std::string key = device.rfind("\\\\.\\", 0) == 0 ? device.substr(4) : device;
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

class HeldDevices {
 public:
  bool Take(const std::string& key) {
    std::lock_guard lock(mutex_);
    return held_.insert(key).second;
  }
  void Give(const std::string& key) {
    std::lock_guard lock(mutex_);
    held_.erase(key);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> held_;
};

HeldDevices& Held() {
  static auto* held = new HeldDevices;
  return *held;
}

struct Port {
  explicit Port(int inputQueueSize) : input(inputQueueSize) {}
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  ~Port() { ReleaseDevice(); }

  // Drops what a cancelled write left queued, puts the line back as we found it, then closes.
  void ReleaseDevice() {
    if (handle.Valid()) {
      PurgeComm(handle.Get(), PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR);
      if (haveOriginal) {
        SetCommState(handle.Get(), &original);
        SetCommTimeouts(handle.Get(), &originalTimeouts);
      }
    }
    handle.Reset();
    if (!heldKey.empty()) Held().Give(heldKey);
    heldKey.clear();
  }

  // Set at open, before the port is published; constant afterwards.
  std::string device;
  std::string heldKey;  // the device's name in Held() once this port holds it ("" before)
  UniqueHandle handle;
  UniqueHandle cancel = NewEvent(true);      // set once CloseCom has started: wakes every wait
  UniqueHandle readDone = NewEvent(true);    // the overlapped read's event (one read at a time)
  UniqueHandle writeDone = NewEvent(true);   // the overlapped write's event (one write at a time)
  UniqueHandle dispatched = NewEvent(false); // the panel thread has handled the watcher's report
  DCB original{};
  COMMTIMEOUTS originalTimeouts{};
  bool haveOriginal = false;
  long baudRate = 38400;

  std::atomic<double> timeoutSeconds{1.0};
  std::atomic<bool> gone{false};  // the device's I/O failed; lost once `input` is empty too

  serial_ports::InputQueue input;

  std::mutex mutex;
  std::condition_variable idle;
  int users = 0;       // calls that are using the handle right now
  bool closing = false;
  ComCallback callback = nullptr;
  void* callbackData = nullptr;
  std::thread watcher;    // raises the callbacks; started by InstallComCallback, joined by CloseCom
  bool watching = false;  // the watcher has not decided to end

  std::mutex readMutex;   // one overlapped read at a time; only its holder puts bytes into `input`
  std::mutex writeMutex;  // one writer at a time, so two threads' chunks never interleave
};

serial_ports::Releaser<Port>& Releases() {
  static auto* releaser = new serial_ports::Releaser<Port>;
  return *releaser;
}

serial_ports::PortTable<Port>& Table() {
  static serial_ports::PortTable<Port> table;
  return table;
}

class PortUse : public serial_ports::PortUse<Port> {
 public:
  explicit PortUse(int port) : serial_ports::PortUse<Port>(Table(), port) {}
  explicit PortUse(std::shared_ptr<Port> port) : serial_ports::PortUse<Port>(std::move(port)) {}
};

int OpenError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
      return kComErrNoDevice;
    case ERROR_ACCESS_DENIED:  // what Windows says of a COM port that another program holds
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return kComErrBusy;
    default:
      return kComErrIo;
  }
}

bool StandardRate(long baudRate) {
  static constexpr long kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
  return std::find(std::begin(kRates), std::end(kRates), baudRate) != std::end(kRates);
}

// The line settings we insist on, compared after reading them back: a driver may accept a state
// and still ignore part of it.
bool SameLineSettings(const DCB& wanted, const DCB& actual) {
  return wanted.BaudRate == actual.BaudRate && wanted.ByteSize == actual.ByteSize &&
         wanted.Parity == actual.Parity && wanted.StopBits == actual.StopBits &&
         wanted.fOutxCtsFlow == actual.fOutxCtsFlow && wanted.fOutX == actual.fOutX && wanted.fInX == actual.fInX;
}

int ApplySettings(HANDLE handle, DCB wanted) {
  wanted.DCBlength = sizeof wanted;
  if (!SetCommState(handle, &wanted)) return kComErrConfig;
  DCB actual{};
  actual.DCBlength = sizeof actual;
  if (!GetCommState(handle, &actual) || !SameLineSettings(wanted, actual)) return kComErrConfig;
  return 0;
}

int OpenDevice(Port& port, int parity, int dataBits, int stopBits) {
  const std::string path = port.device.rfind("\\\\.\\", 0) == 0 ? port.device : "\\\\.\\" + port.device;
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return OpenError(GetLastError());
  port.handle.Reset(handle);
  if (GetFileType(handle) != FILE_TYPE_CHAR) return kComErrConfig;  // a file, not a port
  port.original.DCBlength = sizeof port.original;
  if (!GetCommState(handle, &port.original) || !GetCommTimeouts(handle, &port.originalTimeouts)) return kComErrConfig;
  port.haveOriginal = true;

  DCB wanted = port.original;
  wanted.BaudRate = static_cast<DWORD>(port.baudRate);
  wanted.ByteSize = static_cast<BYTE>(dataBits);
  wanted.Parity = parity == 1 ? ODDPARITY : parity == 2 ? EVENPARITY : NOPARITY;
  wanted.StopBits = stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  wanted.fBinary = TRUE;
  wanted.fParity = parity != 0;
  wanted.fOutxCtsFlow = FALSE;
  wanted.fOutxDsrFlow = FALSE;
  wanted.fDtrControl = DTR_CONTROL_ENABLE;
  wanted.fDsrSensitivity = FALSE;
  wanted.fOutX = FALSE;
  wanted.fInX = FALSE;
  wanted.fErrorChar = FALSE;
  wanted.fNull = FALSE;
  wanted.fRtsControl = RTS_CONTROL_ENABLE;
  wanted.fAbortOnError = FALSE;  // else one framing error stops every later read until cleared
  if (int result = ApplySettings(handle, wanted); result < 0) return result;

  // A read returns as soon as one byte is there, or after a minute with none; a write never times
  // out in the driver. Both are bounded by our own deadline instead, which a cancel can cut.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = 60'000;
  if (!SetCommTimeouts(handle, &timeouts)) return kComErrConfig;
  if (!port.cancel.Valid() || !port.readDone.Valid() || !port.writeDone.Valid() || !port.dispatched.Valid())
    return kComErrUnknown;
  return 0;
}

int ChangeSettings(int portNumber, void (*change)(DCB&, int), int value) {
  PortUse use(portNumber);
  if (!use) return use.Error();
  DCB settings{};
  settings.DCBlength = sizeof settings;
  if (!GetCommState(use->handle.Get(), &settings)) return kComErrIo;
  change(settings, value);
  return ApplySettings(use->handle.Get(), settings);
}

DWORD MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, 60'000));
}

Clock::time_point DeadlineFor(const Port& port) { return After(port.timeoutSeconds.load()); }

// kFailed: the handle's I/O failed, which is how Windows reports a device that has gone (an
// unplugged USB adapter fails with one of several errors, none of them worth telling apart).
enum class Outcome { kDone, kTimedOut, kCancelled, kFailed };

Outcome FailureOutcome() { return GetLastError() == ERROR_OPERATION_ABORTED ? Outcome::kCancelled : Outcome::kFailed; }

struct Transfer {
  Outcome outcome;
  DWORD count;  // bytes moved, also when the transfer was cut short
};

// Starts an overlapped read or write and waits for it until `deadline` or a cancel; a transfer
// that is cut short is cancelled and waited for, so its buffer is free when this returns.
template <typename Start>
Transfer Overlapped(const Port& port, HANDLE event, Clock::time_point deadline, Start start) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  ResetEvent(event);
  DWORD count = 0;
  if (start(&overlapped, &count)) return {Outcome::kDone, count};
  if (GetLastError() != ERROR_IO_PENDING) return {FailureOutcome(), 0};
  HANDLE waits[2] = {event, port.cancel.Get()};
  Outcome outcome = Outcome::kDone;
  for (;;) {
    const DWORD left = MillisecondsLeft(deadline);
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, left);
    if (woke == WAIT_OBJECT_0) break;
    if (woke == WAIT_OBJECT_0 + 1) {
      outcome = Outcome::kCancelled;
      break;
    }
    if (woke == WAIT_TIMEOUT && left == 0) {
      outcome = Outcome::kTimedOut;
      break;
    }
    if (woke == WAIT_FAILED) {
      outcome = Outcome::kFailed;
      break;
    }
  }
  if (outcome != Outcome::kDone) CancelIoEx(port.handle.Get(), &overlapped);
  const bool finished = GetOverlappedResult(port.handle.Get(), &overlapped, &count, TRUE);
  if (outcome == Outcome::kDone && !finished) return {FailureOutcome(), count};
  return {outcome, count};
}

// One byte from the device, waiting until `deadline`: 1 with the byte, 0 at the deadline, else a
// negative ComError (the device is marked gone when its read fails). The caller holds readMutex.
int ReadByte(Port& port, Clock::time_point deadline, unsigned char* byte) {
  for (;;) {
    const Transfer read = Overlapped(port, port.readDone.Get(), deadline, [&](OVERLAPPED* overlapped, DWORD* count) {
      return ReadFile(port.handle.Get(), byte, 1, count, overlapped);
    });
    if (read.count == 1) return 1;
    switch (read.outcome) {
      case Outcome::kDone:
        if (MillisecondsLeft(deadline) == 0) return 0;
        continue;  // the driver's own minute passed with nothing: go on waiting
      case Outcome::kTimedOut:
        return 0;
      case Outcome::kCancelled:
        return kComErrCancelled;
      case Outcome::kFailed:
        port.gone.store(true);
        return kComErrIo;
    }
  }
}

// What the driver holds now, or nothing once the device has gone (which this notes).
DWORD InDriver(Port& port) {
  if (port.gone.load()) return 0;
  DWORD errors = 0;
  COMSTAT status{};
  if (ClearCommError(port.handle.Get(), &errors, &status)) return status.cbInQue;
  port.gone.store(true);
  return 0;
}

// Takes in what the driver holds now, as far as the queue has room. The caller holds readMutex.
void FillLocked(Port& port) {
  unsigned char bytes[512];
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>({InDriver(port), port.input.Room(), sizeof bytes}));
  if (wanted == 0) return;
  // The bytes are with the driver already: the read completes at once.
  const Transfer read = Overlapped(port, port.readDone.Get(), DeadlineFor(port), [&](OVERLAPPED* overlapped, DWORD* count) {
    return ReadFile(port.handle.Get(), bytes, wanted, count, overlapped);
  });
  port.input.Put(bytes, read.count);
  if (read.outcome == Outcome::kFailed) port.gone.store(true);
}

// As FillLocked, unless another thread is reading the device: that one takes the bytes in.
void Fill(Port& port) {
  std::unique_lock readLock(port.readMutex, std::try_to_lock);
  if (readLock.owns_lock()) FillLocked(port);
}

// Bytes received and waiting (taken in, and still in the driver), or kComErrIo once the port is lost.
int InputWaiting(Port& port) {
  Fill(port);
  const std::size_t waiting = port.input.Size() + InDriver(port);
  if (serial_ports::Lost(port)) return kComErrIo;
  return static_cast<int>(std::min<std::size_t>(waiting, 0x7ffffff0));
}

// The overlapped write completes once the driver has the bytes; ComWrt promises more (they are
// on their way out), so it waits for the output queue to empty, in steps short enough for a cancel.
Outcome DrainOutput(Port& port, Clock::time_point deadline) {
  for (;;) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(port.handle.Get(), &errors, &status) || status.cbOutQue == 0) return Outcome::kDone;
    const DWORD left = MillisecondsLeft(deadline);
    if (left == 0) return Outcome::kTimedOut;
    const long onWire = static_cast<long>(status.cbOutQue) * 10 * 1000 / std::max(port.baudRate, 1L);
    const DWORD step = static_cast<DWORD>(std::clamp<long>(onWire, 1, 20));
    if (WaitForSingleObject(port.cancel.Get(), std::min(step, left)) == WAIT_OBJECT_0) return Outcome::kCancelled;
  }
}

// ---- Input callbacks -------------------------------------------------------------------------

std::mutex runnerMutex;
ComTaskRunner runner;

ComTaskRunner Runner() {
  std::lock_guard lock(runnerMutex);
  return runner;
}

// Callbacks are serialised across all ports, on the panel thread: a report that arrives while one
// runs (perhaps inside the nested event loop of a message box) is put off until it returns.
struct Dispatch {
  bool running = false;
  std::vector<std::pair<std::weak_ptr<Port>, int>> deferred;
};

Dispatch& CallbackDispatch() {
  static Dispatch dispatch;
  return dispatch;
}

void Report(const std::weak_ptr<Port>& weakPort, int portNumber);

// On the panel thread: the watcher saw input on the port and waits until this has run.
void OnInput(const std::weak_ptr<Port>& weakPort, int portNumber) {
  std::shared_ptr<Port> port = weakPort.lock();
  if (!port) return;
  Dispatch& dispatch = CallbackDispatch();
  if (dispatch.running) {
    dispatch.deferred.emplace_back(weakPort, portNumber);
    return;
  }
  ComCallback callback = nullptr;
  void* callbackData = nullptr;
  {
    PortUse use(port);
    if (!use) return;
    std::lock_guard lock(port->mutex);
    callback = port->callback;
    callbackData = port->callbackData;
  }
  // The input may have been read meanwhile; then there is nothing to report.
  if (callback != nullptr && InputWaiting(*port) > 0) {
    dispatch.running = true;
    callback(portNumber, kComEventRxChar, callbackData);
    dispatch.running = false;
  }
  SetEvent(port->dispatched.Get());

  std::vector<std::pair<std::weak_ptr<Port>, int>> deferred;
  deferred.swap(dispatch.deferred);
  for (const auto& [weakOther, otherNumber] : deferred) Report(weakOther, otherNumber);
}

void Report(const std::weak_ptr<Port>& weakPort, int portNumber) {
  if (ComTaskRunner run = Runner()) run([weakPort, portNumber] { OnInput(weakPort, portNumber); });
}

// Looks at the driver every few milliseconds rather than keeping a read pending, so that a read on
// the panel thread never has to wait for the watcher's; each look takes in what has arrived, also
// while a report waits for the panel thread, so that a hang-up cannot discard it. It ends when the
// port is closed, its callback removed, or the port lost (a lost port raises no callback).
void Watch(std::weak_ptr<Port> weakPort, int portNumber) {
  constexpr DWORD kLookMilliseconds = 5;
  std::shared_ptr<Port> port = weakPort.lock();
  if (!port) return;
  struct Ended {
    Port& port;
    ~Ended() {
      std::lock_guard lock(port.mutex);
      port.watching = false;
    }
  } ended{*port};
  // The port's events outlive every wait here: this thread holds the port until it returns.
  const HANDLE waits[2] = {port->dispatched.Get(), port->cancel.Get()};
  bool reported = false;  // the panel thread has not handled the last report yet
  for (;;) {
    {
      PortUse use(port);
      if (!use) return;
      {
        std::lock_guard lock(port->mutex);
        if (port->callback == nullptr) return;
      }
      const int waiting = InputWaiting(*port);
      if (waiting < 0) return;
      if (waiting > 0 && !reported) {
        ResetEvent(port->dispatched.Get());
        Report(weakPort, portNumber);
        reported = true;
      }
    }
    // No PortUse while a report waits: its callback may close this port.
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, kLookMilliseconds);
    if (woke == WAIT_OBJECT_0) reported = false;
    else if (woke != WAIT_TIMEOUT) return;
  }
}

// Takes the port's watcher thread out of the port, for joining outside its lock.
std::thread TakeWatcher(Port& port) {
  std::lock_guard lock(port.mutex);
  return std::move(port.watcher);
}

}  // namespace

int OpenComConfig(int port, const char* deviceName, long baudRate, int parity, int dataBits, int stopBits,
                  int inputQueueSize, int /*outputQueueSize*/) {
  if (!ValidPort(port)) return kComErrBadPort;
  if (!StandardRate(baudRate) || parity < 0 || parity > 2 || dataBits < 5 || dataBits > 8 || stopBits < 1 ||
      stopBits > 2)
    return kComErrBadArgument;
  if (Table().Find(port)) return kComErrBusy;

  auto opened = std::make_shared<Port>(inputQueueSize);
  opened->device = serial_ports::DeviceToOpen(port, deviceName);
  if (opened->device.empty()) return kComErrNoDevice;
  opened->baudRate = baudRate;
  std::string key = DeviceKey(opened->device);
  if (!Held().Take(key)) return kComErrBusy;
  opened->heldKey = std::move(key);
  if (int result = OpenDevice(*opened, parity, dataBits, stopBits); result < 0) return result;
  // Another thread may have opened the number meanwhile.
  return Table().Publish(port, std::move(opened)) ? 0 : kComErrBusy;
}

int CloseCom(int port) {
  if (!ValidPort(port)) return kComErrBadPort;
  std::shared_ptr<Port> closing = Table().Take(port);
  if (!closing) return 0;
  serial_ports::StopCalls(*closing, [&] { SetEvent(closing->cancel.Get()); });
  if (std::thread watcher = TakeWatcher(*closing); watcher.joinable()) watcher.join();
  Releases().Hand(closing);
  return 0;
}

int ComWaitForReleases(double seconds) { return serial_ports::WaitForReleases(Releases(), seconds); }

void SetReleaseHookForTests(std::function<void()> hook) { Releases().SetHook(std::move(hook)); }

int SetComTime(int port, double timeoutSeconds) { return serial_ports::SetTimeout(Table(), port, timeoutSeconds); }

int SetXMode(int port, int enabled) {
  return ChangeSettings(
      port,
      [](DCB& settings, int on) {
        settings.fOutX = on ? TRUE : FALSE;
        settings.fInX = on ? TRUE : FALSE;
      },
      enabled);
}

int SetCTSMode(int port, int mode) {
  return ChangeSettings(
      port,
      [](DCB& settings, int on) {
        settings.fOutxCtsFlow = on ? TRUE : FALSE;
        settings.fRtsControl = on ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
      },
      mode);
}

int FlushInQ(int port) {
  PortUse use(port);
  if (!use) return use.Error();
  use->input.Clear();
  // No PURGE_RXABORT: a read waiting on another thread is that thread's to end.
  return PurgeComm(use->handle.Get(), PURGE_RXCLEAR) ? 0 : kComErrIo;
}

int FlushOutQ(int port) {
  PortUse use(port);
  if (!use) return use.Error();
  return PurgeComm(use->handle.Get(), PURGE_TXCLEAR) ? 0 : kComErrIo;
}

void SetComCallbackRunner(ComTaskRunner newRunner) {
  std::lock_guard lock(runnerMutex);
  runner = std::move(newRunner);
}

int InstallComCallback(int port, int eventMask, int /*notifyCount*/, int /*eventChar*/, ComCallback callback,
                       void* callbackData) {
  PortUse use(port);
  if (!use) return use.Error();
  if (eventMask == 0 || callback == nullptr) {
    std::lock_guard lock(use->mutex);
    use->callback = nullptr;  // the watcher sees it and ends
    use->callbackData = nullptr;
    return 0;
  }
  if ((eventMask & kComEventRxChar) == 0) return kComErrBadArgument;
  if (!Runner()) return kComErrUnknown;  // nowhere to call back from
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
    watcher = std::thread(Watch, std::weak_ptr<Port>(use.Shared()), port);
  } catch (const std::system_error&) {
    std::lock_guard lock(use->mutex);
    use->watching = false;
    return kComErrUnknown;
  }
  std::lock_guard lock(use->mutex);
  use->watcher = std::move(watcher);
  return 0;
}

int ComWaitForInput(int port, double seconds) {
  if (!serial_ports::ValidSeconds(seconds)) return kComErrBadArgument;
  PortUse use(port);
  if (!use) return use.Error();
  std::lock_guard readLock(use->readMutex);
  FillLocked(*use);
  if (use->input.Size() > 0) return 1;
  if (use->gone.load()) return kComErrIo;
  // A pending read, not a look at the driver: it also tells at once when the device has gone. The
  // queue is empty and only this thread fills it now, so the byte keeps its place.
  unsigned char byte = 0;
  const int got = ReadByte(*use, After(seconds), &byte);
  if (got == 1) use->input.Put(&byte, 1);
  return got;
}

int GetInQLen(int port) {
  PortUse use(port);
  if (!use) return use.Error();
  return InputWaiting(*use);
}

int ComRdByte(int port) {
  PortUse use(port);
  if (!use) return use.Error();
  std::lock_guard readLock(use->readMutex);
  FillLocked(*use);
  if (const int queued = use->input.Take(); queued >= 0) return queued;
  if (use->gone.load()) return kComErrIo;
  unsigned char byte = 0;
  const int got = ReadByte(*use, DeadlineFor(*use), &byte);
  if (got == 1) return byte;
  return got == 0 ? kComErrTimeout : got;
}

int ComWrt(int port, const char* buffer, int count) {
  if (count < 0 || (buffer == nullptr && count > 0)) return kComErrBadArgument;
  PortUse use(port);
  if (!use) return use.Error();
  if (count == 0) return 0;
  std::lock_guard writeLock(use->writeMutex);
  {
    // A writer that queued behind one that CloseCom cancelled must not start now.
    std::lock_guard lock(use->mutex);
    if (use->closing) return kComErrCancelled;
  }
  if (use->gone.load()) return kComErrIo;
  const auto deadline = DeadlineFor(*use);
  const Transfer write = Overlapped(*use, use->writeDone.Get(), deadline, [&](OVERLAPPED* overlapped, DWORD* written) {
    return WriteFile(use->handle.Get(), buffer, static_cast<DWORD>(count), written, overlapped);
  });
  const int written = static_cast<int>(write.count);
  switch (write.outcome) {
    case Outcome::kCancelled:
      return kComErrCancelled;
    case Outcome::kFailed:
      use->gone.store(true);
      return kComErrIo;
    case Outcome::kTimedOut:
      return written > 0 ? written : kComErrTimeout;
    case Outcome::kDone:
      break;
  }
  if (written < count) return written > 0 ? written : kComErrTimeout;
  // Drained, or still draining at the time-out: every byte is with the driver either way.
  return DrainOutput(*use, deadline) == Outcome::kCancelled ? kComErrCancelled : written;
}

int ComLost(int port) {
  PortUse use(port);
  if (!use) return 0;
  return InputWaiting(*use) == kComErrIo ? 1 : 0;
}

std::string ComDeviceName(int port) { return serial_ports::DeviceName(Table(), port); }

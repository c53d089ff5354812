// Serial port services on Win32 COM ports: exclusive overlapped opens, reads and writes bounded by
// the port's time-out and ended early by CloseCom, and the read that watches a port for its input
// callbacks (serial_dispatch.h runs those). Every call on a port's device goes through its driver
// table (serial_driver_win32.h).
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
#include <string>
#include <thread>

#include "platform/serial_dispatch.h"
#include "platform/serial_ports.h"
#include "platform/win32/serial_driver_win32.h"

namespace {

using serial_ports::After;
using serial_ports::Clock;

const SerialDriverCalls kSystemCalls = {CreateFileW,     CloseHandle,        GetCommState,
                                        SetCommState,    GetCommTimeouts,    SetCommTimeouts,
                                        ReadFile,        WriteFile,          GetOverlappedResult,
                                        CancelIoEx,      ClearCommError,     PurgeComm};

std::atomic<const SerialDriverCalls*> callsForTests{nullptr};

const SerialDriverCalls& CallsForOpen() {
  const SerialDriverCalls* calls = callsForTests.load();
  return calls != nullptr ? *calls : kSystemCalls;
}

struct KernelHandle {
  using Handle = HANDLE;
  static HANDLE None() { return nullptr; }
  static bool Valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE handle) { CloseHandle(handle); }
};
using UniqueHandle = serial_ports::Unique<KernelHandle>;

UniqueHandle NewEvent(bool manualReset) { return UniqueHandle(CreateEventW(nullptr, manualReset, FALSE, nullptr)); }

bool IsSet(const UniqueHandle& event) { return WaitForSingleObject(event.Get(), 0) == WAIT_OBJECT_0; }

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

// One read of the device takes at most this much (the smallest input queue holds it).
constexpr std::size_t kReadChunk = 512;

class InputWatch;

struct Port : serial_ports::PortState {
  using InputWatch = ::InputWatch;

  // The driver table is the one tests have set for the next open, else the system's.
  explicit Port(int inputQueueSize) : PortState(inputQueueSize), calls(CallsForOpen()) {}
  ~Port() { ReleaseDevice(); }

  // Drops what a cancelled write left queued, puts the line back as we found it, then closes.
  void ReleaseDevice() {
    if (handle != INVALID_HANDLE_VALUE) {
      calls.purgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR);
      if (haveOriginal) {
        calls.setCommState(handle, &original);
        calls.setCommTimeouts(handle, &originalTimeouts);
      }
      calls.closeHandle(handle);
      handle = INVALID_HANDLE_VALUE;
    }
    if (!heldKey.empty()) Held().Give(heldKey);
    heldKey.clear();
  }

  void CancelWaits() {
    SetEvent(cancel.Get());
    inputChanged.notify_all();
  }
  void WakeWatcher() { SetEvent(wake.Get()); }

  // Set at open, before the port is published; constant afterwards.
  const SerialDriverCalls& calls;
  std::string heldKey;  // the device's name in Held() once this port holds it ("" before)
  HANDLE handle = INVALID_HANDLE_VALUE;
  UniqueHandle cancel = NewEvent(true);      // set once CloseCom has started: wakes every wait
  UniqueHandle readDone = NewEvent(true);    // the event of a read by a caller (one at a time)
  UniqueHandle watchRead = NewEvent(true);   // the event of the watcher's read
  UniqueHandle writeDone = NewEvent(true);   // the overlapped write's event (one write at a time)
  UniqueHandle wake = NewEvent(false);       // wakes the watcher (serial_dispatch.h)
  DCB original{};
  COMMTIMEOUTS originalTimeouts{};
  bool haveOriginal = false;

  std::condition_variable inputChanged;  // bytes taken in, the device gone, or the port closing
  // Whoever holds it is the only one reading the device, and puts what it reads into `input`, so
  // that bytes keep their order. The watcher holds it for as long as it watches.
  std::mutex readMutex;
};

using PortUse = serial_ports::PortUse<Port>;

// Wakes the calls that wait for another thread to take input in.
void NotifyInput(Port& port) {
  std::lock_guard lock(port.mutex);
  port.inputChanged.notify_all();
}

void MarkGone(Port& port) {
  port.gone.store(true);
  NotifyInput(port);
}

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

// The whole line, field by field, rather than what the previous program left: a driver refuses a
// state whose XON and XOFF characters are equal, or whose limits do not fit its buffer, and a
// leftover error, EOF or event character, DSR sensitivity or flow control would change what we
// receive.
DCB LineSettings(long baudRate, int parity, int dataBits, int stopBits) {
  DCB line{};
  line.DCBlength = sizeof line;
  line.BaudRate = static_cast<DWORD>(baudRate);
  line.fBinary = TRUE;
  line.fParity = parity != 0;
  line.fOutxCtsFlow = FALSE;
  line.fOutxDsrFlow = FALSE;
  line.fDtrControl = DTR_CONTROL_ENABLE;
  line.fDsrSensitivity = FALSE;
  line.fTXContinueOnXoff = TRUE;
  line.fOutX = FALSE;
  line.fInX = FALSE;
  line.fErrorChar = FALSE;
  line.fNull = FALSE;
  line.fRtsControl = RTS_CONTROL_ENABLE;
  line.fAbortOnError = FALSE;  // else one framing error stops every later read until cleared
  line.XonLim = 512;           // both well inside the smallest driver buffer
  line.XoffLim = 128;
  line.ByteSize = static_cast<BYTE>(dataBits);
  line.Parity = parity == 1 ? ODDPARITY : parity == 2 ? EVENPARITY : NOPARITY;
  line.StopBits = stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  line.XonChar = 0x11;
  line.XoffChar = 0x13;
  line.ErrorChar = 0;
  line.EofChar = 0;
  line.EvtChar = 0;
  return line;
}

// The line settings we insist on, compared after reading them back: a driver may accept a state
// and still ignore part of it.
bool SameLineSettings(const DCB& wanted, const DCB& actual) {
  return wanted.BaudRate == actual.BaudRate && wanted.ByteSize == actual.ByteSize &&
         wanted.Parity == actual.Parity && wanted.StopBits == actual.StopBits &&
         wanted.fOutxCtsFlow == actual.fOutxCtsFlow && wanted.fOutX == actual.fOutX && wanted.fInX == actual.fInX;
}

int ApplySettings(const Port& port, DCB wanted) {
  wanted.DCBlength = sizeof wanted;
  if (!port.calls.setCommState(port.handle, &wanted)) return kComErrConfig;
  DCB actual{};
  actual.DCBlength = sizeof actual;
  if (!port.calls.getCommState(port.handle, &actual) || !SameLineSettings(wanted, actual)) return kComErrConfig;
  return 0;
}

std::wstring DevicePath(const std::string& device) {
  const std::string path = device.rfind("\\\\.\\", 0) == 0 ? device : "\\\\.\\" + device;
  const int length = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), length);
  return wide;
}

int OpenDevice(Port& port, int parity, int dataBits, int stopBits) {
  std::string key = DeviceKey(port.device);
  if (!Held().Take(key)) return kComErrBusy;
  port.heldKey = std::move(key);
  if (!port.cancel.Valid() || !port.readDone.Valid() || !port.watchRead.Valid() || !port.writeDone.Valid() ||
      !port.wake.Valid())
    return kComErrUnknown;
  // Can take seconds (a paired Bluetooth port whose device is away): nothing is locked meanwhile.
  port.handle = port.calls.createFile(DevicePath(port.device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (port.handle == INVALID_HANDLE_VALUE) return OpenError(GetLastError());
  // A device whose driver answers GetCommState is a serial port, whatever GetFileType says of it
  // (some USB adapters say FILE_TYPE_UNKNOWN, some virtual ports FILE_TYPE_DISK); a file is not.
  port.original.DCBlength = sizeof port.original;
  if (!port.calls.getCommState(port.handle, &port.original) ||
      !port.calls.getCommTimeouts(port.handle, &port.originalTimeouts))
    return kComErrConfig;
  port.haveOriginal = true;
  if (int result = ApplySettings(port, LineSettings(port.baudRate, parity, dataBits, stopBits)); result < 0)
    return result;

  // A read returns at once with what the driver holds, else as soon as one byte is there, or after
  // a minute with none; a write never times out in the driver. Both are bounded by our own
  // deadline instead, which a cancel can cut.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = 60'000;
  if (!port.calls.setCommTimeouts(port.handle, &timeouts)) return kComErrConfig;
  return 0;
}

template <typename Change>
int ChangeSettings(int port, Change change) {
  return serial_ports::WithPort<Port>(port, [&](Port& open) -> int {
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (!open.calls.getCommState(open.handle, &settings)) return kComErrIo;
    change(settings);
    return ApplySettings(open, settings);
  });
}

DWORD MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, 60'000));
}

Clock::time_point DeadlineFor(const Port& port) { return After(port.timeoutSeconds.load()); }

// kFailed: the device's I/O failed and we had not cancelled it, which is how Windows reports a
// device that has gone. The drivers say so in their own words (ERROR_OPERATION_ABORTED from FTDI's,
// ERROR_BAD_COMMAND, ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE, ERROR_DEVICE_REMOVED...), so none is
// told apart: only a cancel of ours (CloseCom's, or the end of our own wait) is not a failure.
enum class Outcome { kDone, kTimedOut, kCancelled, kFailed };

Outcome FailureOutcome(const Port& port) { return IsSet(port.cancel) ? Outcome::kCancelled : Outcome::kFailed; }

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
  if (GetLastError() != ERROR_IO_PENDING) return {FailureOutcome(port), 0};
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
  if (outcome != Outcome::kDone) port.calls.cancelIoEx(port.handle, &overlapped);
  const bool finished = port.calls.getOverlappedResult(port.handle, &overlapped, &count, TRUE);
  if (finished) return {outcome, count};
  // Aborted is what our own cancel gives; anything else, or an abort we did not ask for, is the
  // device failing.
  if (outcome == Outcome::kDone || GetLastError() != ERROR_OPERATION_ABORTED) return {FailureOutcome(port), count};
  return {outcome, count};
}

// One byte from the device, waiting until `deadline`: 1 with the byte, 0 at the deadline, else a
// negative ComError (the device is marked gone when its read fails). The caller holds readMutex.
int ReadByte(Port& port, Clock::time_point deadline, unsigned char* byte) {
  for (;;) {
    const Transfer read = Overlapped(port, port.readDone.Get(), deadline, [&](OVERLAPPED* overlapped, DWORD* count) {
      return port.calls.readFile(port.handle, byte, 1, count, overlapped);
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
        MarkGone(port);
        return kComErrIo;
    }
  }
}

// What the driver says it holds: some virtual ports fail ClearCommError every time while reads
// and writes work, so a failure here says nothing about the device (0: no count to be had).
bool DriverCount(const Port& port, DWORD* count) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!port.calls.clearCommError(port.handle, &errors, &status)) return false;
  *count = status.cbInQue;
  return true;
}

// Takes in what the driver holds now, as far as the queue has room. The caller holds readMutex.
void FillLocked(Port& port) {
  if (port.gone.load()) return;
  const std::size_t room = std::min(port.input.Room(), kReadChunk);
  if (room == 0) return;
  DWORD inDriver = 0;
  const bool counted = DriverCount(port, &inDriver);
  if (counted && inDriver == 0) return;
  const DWORD wanted = static_cast<DWORD>(counted ? std::min<std::size_t>(inDriver, room) : room);
  // Counted bytes are with the driver already: the read completes at once. Without a count the
  // read takes what is there, and is cut short at once if nothing is.
  const Clock::time_point deadline = counted ? DeadlineFor(port) : Clock::now();
  unsigned char bytes[kReadChunk];
  const Transfer read = Overlapped(port, port.readDone.Get(), deadline, [&](OVERLAPPED* overlapped, DWORD* count) {
    return port.calls.readFile(port.handle, bytes, wanted, count, overlapped);
  });
  port.input.Put(bytes, read.count);
  if (read.outcome == Outcome::kFailed) MarkGone(port);
  else if (read.count > 0) NotifyInput(port);
}

// Waits until input has been taken in, the device has gone or the port closes, or `until`:
// kComErrCancelled if it closes. For a call that finds another thread reading the device.
int AwaitInput(Port& port, Clock::time_point until) {
  std::unique_lock lock(port.mutex);
  port.inputChanged.wait_until(lock, until,
                               [&] { return port.closing || port.gone.load() || port.input.Size() > 0; });
  return port.closing ? kComErrCancelled : 0;
}

// A call that finds the device read by another thread (the watcher, which keeps a read pending)
// waits for what that one takes in, in slices, so that it takes over the device once the other
// has left it.
constexpr auto kTakeOverLook = std::chrono::milliseconds(50);

// Bytes received and waiting (taken in, and still in the driver), or kComErrIo once the port is
// lost. While the watcher reads the device this costs no call to the driver at all: its read takes
// everything in as it arrives.
int InputWaiting(Port& port) {
  DWORD inDriver = 0;
  {
    std::unique_lock readLock(port.readMutex, std::try_to_lock);
    if (readLock.owns_lock()) {
      FillLocked(port);
      // Only a full queue leaves bytes in the driver now.
      if (port.input.Room() == 0 && !port.gone.load() && !DriverCount(port, &inDriver)) inDriver = 0;
    }
  }
  if (serial_ports::Lost(port)) return kComErrIo;
  return static_cast<int>(std::min<std::size_t>(port.input.Size() + inDriver, 0x7ffffff0));
}

// Returns once the overlapped write has completed, that is once the driver has taken the bytes;
// they may still be on their way out. Nothing a driver says of its output queue is relied on (some
// never report it empty): the block sender paces chunks by the line's own time.
int Write(Port& port, const char* buffer, int count) {
  const Transfer write = Overlapped(port, port.writeDone.Get(), DeadlineFor(port), [&](OVERLAPPED* overlapped, DWORD* written) {
    return port.calls.writeFile(port.handle, buffer, static_cast<DWORD>(count), written, overlapped);
  });
  const int written = static_cast<int>(write.count);
  switch (write.outcome) {
    case Outcome::kCancelled:
      return kComErrCancelled;
    case Outcome::kFailed:
      MarkGone(port);
      return kComErrIo;
    case Outcome::kTimedOut:
    case Outcome::kDone:
      break;
  }
  return written > 0 ? written : kComErrTimeout;
}

// ---- The watch for input callbacks ---------------------------------------------------------

// The watcher's read: one byte, pending on the device until it arrives, so that a waiting port
// costs nothing until input comes; what came with it is then taken in from the driver at once.
// (One byte: Wine ends a larger read only when it is full or its time is up.) Only the watcher's
// thread uses it, holding the port's readMutex.
class WatchRead {
 public:
  explicit WatchRead(Port& port) : port_(port) {}

  bool Pending() const { return pending_; }

  // Starts the read; one that completes at once is taken in at once. False when nothing could be
  // started (no room, the device gone).
  bool Start() {
    if (port_.input.Room() == 0 || port_.gone.load()) return false;
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = port_.watchRead.Get();
    ResetEvent(overlapped_.hEvent);
    DWORD count = 0;
    if (port_.calls.readFile(port_.handle, &byte_, 1, &count, &overlapped_)) {
      TakeIn(count);
      return count > 0;
    }
    if (GetLastError() == ERROR_IO_PENDING) {
      pending_ = true;
      return true;
    }
    Failed();
    return false;
  }

  // The read's event is set: takes in what it brought.
  void Finish() { Complete(false); }

  // Ends a read still pending, keeping what it brought.
  void Cancel() {
    if (!pending_) return;
    port_.calls.cancelIoEx(port_.handle, &overlapped_);
    Complete(true);
  }

 private:
  void Complete(bool cancelledByUs) {
    DWORD count = 0;
    const bool finished = port_.calls.getOverlappedResult(port_.handle, &overlapped_, &count, TRUE);
    const DWORD error = finished ? ERROR_SUCCESS : GetLastError();
    pending_ = false;
    if (!finished && !(cancelledByUs && error == ERROR_OPERATION_ABORTED)) Failed();
    TakeIn(count);
  }

  void TakeIn(DWORD count) {
    if (count == 0) return;
    port_.input.Put(&byte_, 1);
    FillLocked(port_);
    NotifyInput(port_);
  }

  void Failed() {
    if (!IsSet(port_.cancel)) MarkGone(port_);
  }

  Port& port_;
  OVERLAPPED overlapped_{};
  unsigned char byte_ = 0;
  bool pending_ = false;
};

// Keeps a read pending on the device for as long as the watcher can hold the device's reader lock,
// beside CloseCom's cancel and the watcher's wake-up. While a report waits for the panel thread the
// read goes on, so that a hang-up cannot discard what arrived; reads on other threads meanwhile
// are served from the queue.
class InputWatch {
 public:
  explicit InputWatch(Port& port) : port_(port), readLock_(port.readMutex, std::defer_lock), read_(port) {}
  InputWatch(const InputWatch&) = delete;
  InputWatch& operator=(const InputWatch&) = delete;
  ~InputWatch() { read_.Cancel(); }

  bool Keep() {
    if (!readLock_.owns_lock()) readLock_.try_lock();
    if (readLock_.owns_lock()) {
      // A read that completes at once is followed by the next one at once.
      while (!read_.Pending() && read_.Start()) {
      }
    }
    return read_.Pending();
  }

  serial_dispatch::Woke Wait(bool device, std::chrono::milliseconds wait) {
    const HANDLE waits[3] = {port_.cancel.Get(), port_.wake.Get(), port_.watchRead.Get()};
    const DWORD milliseconds = wait == serial_dispatch::kForever ? INFINITE : static_cast<DWORD>(wait.count());
    const DWORD woke = WaitForMultipleObjects(device ? 3 : 2, waits, FALSE, milliseconds);
    if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) return serial_dispatch::Woke::kClosed;
    if (woke == WAIT_OBJECT_0 + 1) return serial_dispatch::Woke::kWoken;
    if (woke == WAIT_OBJECT_0 + 2) return serial_dispatch::Woke::kDevice;
    return serial_dispatch::Woke::kTimedOut;
  }

  void Take() { read_.Finish(); }

 private:
  Port& port_;
  std::unique_lock<std::mutex> readLock_;
  WatchRead read_;
};

}  // namespace

void SetSerialDriverForTests(const SerialDriverCalls* calls) { callsForTests.store(calls); }

int SetXMode(int port, int enabled) {
  return ChangeSettings(port, [on = enabled ? TRUE : FALSE](DCB& line) { line.fOutX = line.fInX = on; });
}

int SetCTSMode(int port, int mode) {
  return ChangeSettings(port, [on = mode != 0](DCB& line) {
    line.fOutxCtsFlow = on ? TRUE : FALSE;
    line.fRtsControl = on ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  });
}

int FlushInQ(int port) {
  return serial_ports::WithPort<Port>(port, [](Port& open) {
    open.input.Clear();
    // No PURGE_RXABORT: a read waiting on another thread is that thread's to end.
    return open.calls.purgeComm(open.handle, PURGE_RXCLEAR) ? 0 : kComErrIo;
  });
}

int FlushOutQ(int port) {
  return serial_ports::WithPort<Port>(port, [](Port& open) { return open.calls.purgeComm(open.handle, PURGE_TXCLEAR) ? 0 : kComErrIo; });
}

int ComWaitForInput(int port, double seconds) {
  if (!serial_ports::ValidSeconds(seconds)) return kComErrBadArgument;
  PortUse use(serial_ports::OpenPorts<Port>(), port);
  if (!use) return use.Error();
  const Clock::time_point deadline = After(seconds);
  for (;;) {
    if (use->input.Size() > 0) return 1;
    if (use->gone.load()) return kComErrIo;
    std::unique_lock readLock(use->readMutex, std::try_to_lock);
    if (readLock.owns_lock()) {
      FillLocked(*use);
      if (use->input.Size() > 0) return 1;
      if (use->gone.load()) return kComErrIo;
      // A pending read, not a look at the driver: it also tells at once when the device has gone.
      // The queue is empty and only this thread fills it now, so the byte keeps its place.
      unsigned char byte = 0;
      const int got = ReadByte(*use, deadline, &byte);
      if (got == 1) use->input.Put(&byte, 1);
      return got;
    }
    if (AwaitInput(*use, std::min(deadline, Clock::now() + kTakeOverLook)) < 0) return kComErrCancelled;
    if (Clock::now() >= deadline) return use->input.Size() > 0 ? 1 : use->gone.load() ? kComErrIo : 0;
  }
}

int ComRdByte(int port) {
  PortUse use(serial_ports::OpenPorts<Port>(), port);
  if (!use) return use.Error();
  const Clock::time_point deadline = DeadlineFor(*use);
  for (;;) {
    if (const int queued = use->input.Take(); queued >= 0) return queued;
    if (use->gone.load()) return kComErrIo;
    std::unique_lock readLock(use->readMutex, std::try_to_lock);
    if (readLock.owns_lock()) {
      FillLocked(*use);
      if (const int queued = use->input.Take(); queued >= 0) return queued;
      if (use->gone.load()) return kComErrIo;
      unsigned char byte = 0;
      const int got = ReadByte(*use, deadline, &byte);
      if (got == 1) return byte;
      return got == 0 ? kComErrTimeout : got;
    }
    if (AwaitInput(*use, std::min(deadline, Clock::now() + kTakeOverLook)) < 0) return kComErrCancelled;
    if (Clock::now() >= deadline && use->input.Size() == 0) return use->gone.load() ? kComErrIo : kComErrTimeout;
  }
}

int ComLost(int port) {
  PortUse use(serial_ports::OpenPorts<Port>(), port);
  if (!use) return 0;
  return InputWaiting(*use) == kComErrIo ? 1 : 0;
}

#include "platform/serial_services.inc"

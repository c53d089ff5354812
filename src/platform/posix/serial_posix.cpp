// Serial port services on POSIX ttys: exclusive raw opens, reads and writes bounded by the port's
// time-out and ended early by CloseCom, and the watch of a port's descriptor for its input
// callbacks (serial_dispatch.h runs those).
#include "platform/serial.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/serial_dispatch.h"
#include "platform/serial_ports.h"

namespace {

struct Descriptor {
  using Handle = int;
  static int None() { return -1; }
  static bool Valid(int fd) { return fd >= 0; }
  static void Close(int fd) { ::close(fd); }
};
using UniqueFd = serial_ports::Unique<Descriptor>;

void Signal(const UniqueFd& eventFd) {
  const std::uint64_t one = 1;
  ssize_t ignored = ::write(eventFd.Get(), &one, sizeof one);
  (void)ignored;
}

class InputWatch;

struct Port : serial_ports::PortState {
  using InputWatch = ::InputWatch;

  explicit Port(int inputQueueSize) : PortState(inputQueueSize) {}
  ~Port() { ReleaseDevice(); }

  // Puts the line back as we found it, drops what a cancelled write left queued (so close does
  // not wait for it to trickle out), then closes, which also releases the flock.
  void ReleaseDevice() {
    // Only a holder of the lock may touch the line: a refused open must not disturb the owner.
    if (fd.Get() >= 0 && locked) {
      tcflush(fd.Get(), TCOFLUSH);
      if (haveOriginal) tcsetattr(fd.Get(), TCSANOW, &original);
      ioctl(fd.Get(), TIOCNXCL);
    }
    fd.Reset();
    cancel.Reset();
    wake.Reset();
  }

  void CancelWaits() { Signal(cancel); }
  void WakeWatcher() { Signal(wake); }

  // Set at open, before the port is published; constant afterwards.
  UniqueFd fd;
  UniqueFd cancel;  // eventfd: readable once CloseCom has started, wakes every wait on the port
  UniqueFd wake;    // eventfd: wakes the watcher (serial_dispatch.h)
  termios original{};
  bool locked = false;
  bool haveOriginal = false;

  std::mutex fillMutex;  // one thread at a time moves bytes from the device into `input`
};

using serial_ports::After;
using serial_ports::Clock;

// Closed ports are put back on releaser threads (serial_ports.h). The descriptor, and with it the
// flock and TIOCEXCL, is only let go at the very end, so no other open gets the device before it
// is back as we found it.
using PortUse = serial_ports::PortUse<Port>;

// Errors that mean the device itself is gone (adapter unplugged, pty peer closed).
bool DeviceGone(int error) { return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE; }

int OpenError(int error) {
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
      return kComErrNoDevice;
    case EACCES:
    case EPERM:
    case EROFS:
      return kComErrPermission;
    case EBUSY:
    case EWOULDBLOCK:
      return kComErrBusy;
    default:
      return kComErrIo;
  }
}

// One of the standard rates that serial_ports::ValidLine lets through.
speed_t SpeedFor(long baudRate) {
  static constexpr struct {
    long rate;
    speed_t speed;
  } kSpeeds[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
                 {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
                 {230400, B230400}, {460800, B460800}, {921600, B921600}};
  for (const auto& entry : kSpeeds) {
    if (entry.rate == baudRate) return entry.speed;
  }
  return B0;
}

// The line settings we insist on, compared after reading them back: a driver may accept tcsetattr
// and still ignore part of it.
bool SameLineSettings(const termios& wanted, const termios& actual) {
  constexpr tcflag_t kControl = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CLOCAL | CREAD;
  constexpr tcflag_t kInput = IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP;
  constexpr tcflag_t kLocal = ICANON | ECHO | ISIG | IEXTEN;
  return (wanted.c_cflag & kControl) == (actual.c_cflag & kControl) &&
         (wanted.c_iflag & kInput) == (actual.c_iflag & kInput) &&
         (wanted.c_lflag & kLocal) == (actual.c_lflag & kLocal) &&
         (wanted.c_oflag & OPOST) == (actual.c_oflag & OPOST) &&
         cfgetispeed(&wanted) == cfgetispeed(&actual) && cfgetospeed(&wanted) == cfgetospeed(&actual);
}

int ApplySettings(int fd, const termios& wanted) {
  if (tcsetattr(fd, TCSANOW, &wanted) != 0) return kComErrConfig;
  termios actual{};
  if (tcgetattr(fd, &actual) != 0 || !SameLineSettings(wanted, actual)) return kComErrConfig;
  return 0;
}

// Whether the descriptor link `name` in the /proc fd folder `fds` names a file under /dev/. Reading
// the link never touches the file it names, whereas a stat of it asks that file's file system,
// which on a stalled network mount does not answer.
bool NamesADeviceFile(int fds, const char* name) {
  char target[64];  // only the start of the name matters: a longer one may be cut
  const ssize_t length = readlinkat(fds, name, target, sizeof target);
  return length > 5 && std::string_view(target, static_cast<std::size_t>(length)).substr(0, 5) == "/dev/";
}

// flock and TIOCEXCL only keep out those who come after us and care; a terminal program that
// opened the device earlier without a lock is found the way fuser finds it: by the device number
// behind the descriptors of every other process, looked at only where they name a file under
// /dev/ (device file systems never stall). Processes come and go while we look, so an entry that
// cannot be read is passed over; an account that is not root sees only its own.
bool HeldByAnotherProcess(dev_t device) {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return false;
  const pid_t self = getpid();
  while (const dirent* process = readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(process->d_name, &end, 10);
    if (end == process->d_name || *end != '\0' || pid == self) continue;
    const std::string fdPath = std::string("/proc/") + process->d_name + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> fds(opendir(fdPath.c_str()), closedir);
    if (!fds) continue;
    while (const dirent* fd = readdir(fds.get())) {
      if (fd->d_name[0] == '.' || !NamesADeviceFile(dirfd(fds.get()), fd->d_name)) continue;
      struct stat target {};
      if (fstatat(dirfd(fds.get()), fd->d_name, &target, 0) == 0 && S_ISCHR(target.st_mode) &&
          target.st_rdev == device)
        return true;
    }
  }
  return false;
}

int OpenDevice(Port& port, int parity, int dataBits, int stopBits) {
  // Before our own open(): on a real serial port that alone raises DTR and RTS under the holder.
  struct stat node {};
  if (stat(port.device.c_str(), &node) != 0) return OpenError(errno);
  if (S_ISCHR(node.st_mode) && HeldByAnotherProcess(node.st_rdev)) return kComErrBusy;
  int fd = ::open(port.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return OpenError(errno);
  port.fd.Reset(fd);
  // flock first: it is what other serial tools check, and unlike TIOCEXCL it also stops root.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? kComErrBusy : kComErrIo;
  port.locked = true;
  if (tcgetattr(fd, &port.original) != 0) return kComErrConfig;
  port.haveOriginal = true;
  if (ioctl(fd, TIOCEXCL) != 0) return kComErrConfig;

  termios wanted = port.original;
  cfmakeraw(&wanted);
  wanted.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  wanted.c_cflag |= CLOCAL | CREAD;
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  wanted.c_cflag |= kSizes[dataBits - 5];
  if (parity == 1) wanted.c_cflag |= PARENB | PARODD;
  if (parity == 2) wanted.c_cflag |= PARENB;
  if (stopBits == 2) wanted.c_cflag |= CSTOPB;
  wanted.c_iflag &= ~(IXON | IXOFF | IXANY);
  // VMIN 1 so that an empty non-blocking read says EAGAIN: with VMIN 0 it returns 0, which
  // would look like a hang-up. Reads never block in the kernel (O_NONBLOCK); the time-out is ours.
  wanted.c_cc[VMIN] = 1;
  wanted.c_cc[VTIME] = 0;
  const speed_t speed = SpeedFor(port.baudRate);
  if (cfsetispeed(&wanted, speed) != 0 || cfsetospeed(&wanted, speed) != 0) return kComErrConfig;
  if (int result = ApplySettings(fd, wanted); result < 0) return result;

  port.cancel.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  port.wake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (port.cancel.Get() < 0 || port.wake.Get() < 0) return kComErrUnknown;
  return 0;
}

template <typename Change>
int ChangeSettings(int port, Change change) {
  return serial_ports::WithPort<Port>(port, [&](Port& open) -> int {
    termios settings{};
    if (tcgetattr(open.fd.Get(), &settings) != 0) return kComErrIo;
    change(settings);
    return ApplySettings(open.fd.Get(), settings);
  });
}

enum class Wait { kReady, kTimedOut, kCancelled, kHungUp };

int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits until the descriptor is ready for `events`, CloseCom cancels, the device hangs up, or
// the deadline passes.
Wait WaitForDevice(const Port& port, short events, Clock::time_point deadline) {
  for (;;) {
    int left = MillisecondsLeft(deadline);
    pollfd fds[2] = {{port.fd.Get(), events, 0}, {port.cancel.Get(), POLLIN, 0}};
    int ready = poll(fds, 2, left);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Wait::kHungUp;
    }
    if (fds[1].revents != 0) return Wait::kCancelled;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return Wait::kHungUp;
    if (fds[0].revents & events) return Wait::kReady;
    if (left == 0) return Wait::kTimedOut;
  }
}

// Sleeps up to `milliseconds`; false if CloseCom cancelled meanwhile.
bool PauseUnlessCancelled(const Port& port, int milliseconds) {
  pollfd cancel = {port.cancel.Get(), POLLIN, 0};
  return poll(&cancel, 1, milliseconds) <= 0;
}

// tcdrain would block without limit and could not be cancelled, so poll the output queue instead.
Wait DrainOutput(const Port& port, Clock::time_point deadline) {
  for (;;) {
    int queued = 0;
    if (ioctl(port.fd.Get(), TIOCOUTQ, &queued) != 0 || queued <= 0) return Wait::kReady;
    int left = MillisecondsLeft(deadline);
    if (left == 0) return Wait::kTimedOut;
    // Roughly the time the queue takes on the wire, in steps short enough to notice a cancel.
    long onWire = static_cast<long>(queued) * 10 * 1000 / std::max(port.baudRate, 1L);
    int step = static_cast<int>(std::clamp<long>(onWire, 1, 20));
    if (!PauseUnlessCancelled(port, std::min(step, left))) return Wait::kCancelled;
  }
}

Clock::time_point DeadlineFor(const Port& port) { return After(port.timeoutSeconds.load()); }

// Asks the device, without consuming anything, whether it has hung up.
bool HungUpNow(const Port& port) {
  pollfd fd = {port.fd.Get(), POLLIN, 0};
  return poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

enum class Filler { kWatcher, kReader };

// Takes in what the device holds now, as far as the queue has room, and notes a device that has
// gone. Never waits: the descriptor is non-blocking. Input a reader takes in no longer shows on
// the descriptor, so the port's watcher is told: it reports what the queue holds.
void Fill(Port& port, Filler filler = Filler::kReader) {
  bool took = false;
  {
    std::lock_guard fill(port.fillMutex);
    unsigned char bytes[512];
    for (;;) {
      const std::size_t room = std::min(port.input.Room(), sizeof bytes);
      if (room == 0) break;  // the rest waits in the driver
      const ssize_t got = ::read(port.fd.Get(), bytes, room);
      if (got > 0) {
        port.input.Put(bytes, static_cast<std::size_t>(got));
        took = true;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      // With VMIN 1 an empty tty says EAGAIN; end-of-file means the device has gone. A device
      // that only says so through poll matters once nothing is left to hand out.
      if (got == 0 || DeviceGone(errno) || (port.input.Size() == 0 && HungUpNow(port))) port.gone.store(true);
      break;
    }
  }
  if (took && filler == Filler::kReader) port.WakeWatcher();
}

// Bytes received and waiting: those taken in, and those the queue had no room for yet.
int InputWaiting(Port& port) {
  Fill(port);
  int inDriver = 0;
  if (!port.gone.load() && ioctl(port.fd.Get(), FIONREAD, &inDriver) != 0) {
    if (DeviceGone(errno)) port.gone.store(true);
    inDriver = 0;
  }
  if (serial_ports::Lost(port)) return kComErrIo;
  return static_cast<int>(port.input.Size()) + std::max(inDriver, 0);
}

// Takes in what arrives until the queue holds input (kReady), the device has gone with nothing
// queued (kHungUp), CloseCom cancels, or the deadline passes.
Wait AwaitInput(Port& port, Clock::time_point deadline) {
  for (;;) {
    Fill(port);
    if (port.input.Size() > 0) return Wait::kReady;
    if (port.gone.load()) return Wait::kHungUp;
    const Wait wait = WaitForDevice(port, POLLIN, deadline);
    if (wait == Wait::kHungUp) {
      Fill(port);  // anything still readable comes first
      port.gone.store(true);
    } else if (wait != Wait::kReady) {
      return wait;
    }
  }
}

// Writes every byte, waiting while the driver takes no more, then waits for the output to drain.
int Write(Port& port, const char* buffer, int count) {
  const auto deadline = DeadlineFor(port);
  int written = 0;
  while (written < count) {
    ssize_t put = ::write(port.fd.Get(), buffer + written, static_cast<size_t>(count - written));
    if (put > 0) {
      written += static_cast<int>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN) {
      if (DeviceGone(errno)) port.gone.store(true);
      return kComErrIo;
    }
    switch (WaitForDevice(port, POLLOUT, deadline)) {
      case Wait::kReady:
        continue;
      case Wait::kTimedOut:
        return written > 0 ? written : kComErrTimeout;
      case Wait::kCancelled:
        return kComErrCancelled;
      case Wait::kHungUp:
        port.gone.store(true);
        return kComErrIo;
    }
  }
  switch (DrainOutput(port, deadline)) {
    case Wait::kCancelled:
      return kComErrCancelled;
    default:
      // Drained, or still draining at the time-out: every byte is with the driver either way.
      return written;
  }
}

// ---- The watch for input callbacks ---------------------------------------------------------

// The port's descriptor, in a poll() beside CloseCom's cancel and the watcher's wake-up.
class InputWatch {
 public:
  explicit InputWatch(Port& port) : port_(port) {}

  bool Keep() {
    Fill(port_, Filler::kWatcher);
    // A hung-up descriptor reads as ready for ever; a full queue leaves the rest to the driver.
    return !port_.gone.load() && port_.input.Room() > 0;
  }

  serial_dispatch::Woke Wait(bool device, std::chrono::milliseconds wait) {
    pollfd fds[3] = {{port_.cancel.Get(), POLLIN, 0}, {port_.wake.Get(), POLLIN, 0},
                     {device ? port_.fd.Get() : -1, POLLIN, 0}};
    const int ready = poll(fds, 3, static_cast<int>(wait.count()));
    if (ready < 0) return errno == EINTR ? serial_dispatch::Woke::kWoken : serial_dispatch::Woke::kClosed;
    if (fds[0].revents != 0) return serial_dispatch::Woke::kClosed;
    if (fds[1].revents != 0) {
      std::uint64_t count = 0;
      ssize_t ignored = ::read(port_.wake.Get(), &count, sizeof count);
      (void)ignored;
    }
    hungUp_ = (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    if (fds[2].revents != 0) return serial_dispatch::Woke::kDevice;
    return fds[1].revents != 0 ? serial_dispatch::Woke::kWoken : serial_dispatch::Woke::kTimedOut;
  }

  void Take() {
    Fill(port_, Filler::kWatcher);  // anything still readable comes first
    if (hungUp_) port_.gone.store(true);
  }

 private:
  Port& port_;
  bool hungUp_ = false;
};

}  // namespace

int SetXMode(int port, int enabled) {
  const tcflag_t on = enabled ? IXON | IXOFF : 0;
  return ChangeSettings(port, [on](termios& line) { line.c_iflag = (line.c_iflag & ~(IXON | IXOFF | IXANY)) | on; });
}

int SetCTSMode(int port, int mode) {
  const tcflag_t on = mode ? CRTSCTS : 0;
  return ChangeSettings(port, [on](termios& line) { line.c_cflag = (line.c_cflag & ~CRTSCTS) | on; });
}

int FlushInQ(int port) {
  return serial_ports::WithPort<Port>(port, [](Port& open) {
    std::lock_guard fill(open.fillMutex);
    open.input.Clear();
    return tcflush(open.fd.Get(), TCIFLUSH) == 0 ? 0 : kComErrIo;
  });
}

int FlushOutQ(int port) {
  return serial_ports::WithPort<Port>(port, [](Port& open) { return tcflush(open.fd.Get(), TCOFLUSH) == 0 ? 0 : kComErrIo; });
}

int ComWaitForInput(int port, double seconds) {
  if (!serial_ports::ValidSeconds(seconds)) return kComErrBadArgument;
  return serial_ports::WithPort<Port>(port, [seconds](Port& open) -> int {
    switch (AwaitInput(open, After(seconds))) {
      case Wait::kReady:
        return 1;
      case Wait::kTimedOut:
        return 0;
      case Wait::kCancelled:
        return kComErrCancelled;
      case Wait::kHungUp:
        return kComErrIo;
    }
    return kComErrUnknown;
  });
}

int ComRdByte(int port) {
  return serial_ports::WithPort<Port>(port, [](Port& open) -> int {
    const auto deadline = DeadlineFor(open);
    for (;;) {
      switch (AwaitInput(open, deadline)) {
        case Wait::kReady:
          if (const int byte = open.input.Take(); byte >= 0) return byte;
          continue;  // another reader took it
        case Wait::kTimedOut:
          return kComErrTimeout;
        case Wait::kCancelled:
          return kComErrCancelled;
        case Wait::kHungUp:
          return kComErrIo;
      }
    }
  });
}

int ComLost(int port) {
  PortUse use(serial_ports::OpenPorts<Port>(), port);
  if (!use) return 0;
  Fill(*use);
  return serial_ports::Lost(*use) ? 1 : 0;
}

#include "platform/serial_services.inc"

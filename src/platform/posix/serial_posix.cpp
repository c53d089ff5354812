// Serial port services on POSIX ttys: exclusive raw opens, reads and writes bounded by the port's
// time-out and ended early by CloseCom, input callbacks driven from the Qt event loop, and the
// release of closed ports on threads of their own.
#include "platform/serial.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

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
#include <condition_variable>
#include <functional>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/port_map.h"
#include "platform/serial_ports.h"

namespace {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Port : std::enable_shared_from_this<Port> {
  Port(int portNumber, int inputQueueSize) : number(portNumber), input(inputQueueSize) {}
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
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
  }

  // Set at open, before the port is published; constant afterwards.
  const int number;
  std::string device;
  UniqueFd fd;
  UniqueFd cancel;  // eventfd: readable once CloseCom has started, wakes every wait on the port
  termios original{};
  bool locked = false;
  bool haveOriginal = false;
  long baudRate = 38400;

  std::atomic<double> timeoutSeconds{1.0};
  std::atomic<bool> gone{false};  // the device hung up or failed; lost once `input` is empty too

  serial_ports::InputQueue input;
  std::mutex fillMutex;  // one thread at a time moves bytes from the device into `input`
  std::atomic<bool> reportDue{false};  // a report of `input` is on its way to the callback, or in it

  std::mutex mutex;
  std::condition_variable idle;
  int users = 0;       // calls that are using the descriptor right now
  bool closing = false;
  ComCallback callback = nullptr;
  void* callbackData = nullptr;

  std::mutex writeMutex;  // one writer at a time, so two threads' chunks never interleave

  // Only touched on the thread that installed the callback (the notifier's thread).
  QPointer<QSocketNotifier> notifier;
  std::chrono::steady_clock::time_point quietUntil{};  // the pause after a callback (see OnReadable)
};

using serial_ports::After;
using serial_ports::Clock;
using serial_ports::ValidPort;

// Closed ports are put back on releaser threads. The descriptor, and with it the flock and
// TIOCEXCL, is only let go at the very end, so no other open gets the device before it is back as
// we found it. Never destroyed: a release still stalled when the process exits must not find it gone.
serial_ports::Releaser<Port>& Releases() {
  static auto* releaser = new serial_ports::Releaser<Port>;
  return *releaser;
}

// Never destroyed, as the releaser is not: an open still under way on a thread of its own when the
// program leaves (a stalled Bluetooth port, say) publishes or closes its port after main returns.
serial_ports::PortTable<Port>& Table() {
  static auto* table = new serial_ports::PortTable<Port>;
  return *table;
}

std::shared_ptr<Port> FindPort(int port) { return Table().Find(port); }

// Keeps an open port's descriptor alive for the length of one call.
class PortUse : public serial_ports::PortUse<Port> {
 public:
  explicit PortUse(int port) : serial_ports::PortUse<Port>(Table(), port) {}
  explicit PortUse(std::shared_ptr<Port> port) : serial_ports::PortUse<Port>(std::move(port)) {}
};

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

bool SpeedFor(long baudRate, speed_t* speed) {
  static constexpr struct {
    long rate;
    speed_t speed;
  } kSpeeds[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
                 {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
                 {230400, B230400}, {460800, B460800}, {921600, B921600}};
  for (const auto& entry : kSpeeds) {
    if (entry.rate == baudRate) {
      *speed = entry.speed;
      return true;
    }
  }
  return false;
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

int OpenDevice(Port& port, speed_t speed, int parity, int dataBits, int stopBits) {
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
  if (cfsetispeed(&wanted, speed) != 0 || cfsetospeed(&wanted, speed) != 0) return kComErrConfig;
  if (int result = ApplySettings(fd, wanted); result < 0) return result;

  int cancel = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (cancel < 0) return kComErrUnknown;
  port.cancel.Reset(cancel);
  return 0;
}

int ChangeSettings(int portNumber, void (*change)(termios&, int), int value) {
  PortUse use(portNumber);
  if (!use) return use.Error();
  termios settings{};
  if (tcgetattr(use->fd.Get(), &settings) != 0) return kComErrIo;
  change(settings, value);
  return ApplySettings(use->fd.Get(), settings);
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

void ReportQueuedInput(Port& port);

// Takes in what the device holds now, as far as the queue has room, and notes a device that has
// gone. Never waits: the descriptor is non-blocking.
void Fill(Port& port) {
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
  if (took) ReportQueuedInput(port);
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

// ---- Input callbacks -------------------------------------------------------------------------

// Callbacks are serialised across all ports: while one runs (perhaps inside a nested event loop
// of a message box), other notifiers that fire are switched off and remembered, and switched on
// again when it returns. Notifiers are level-triggered, so input that waited is reported then.
struct Dispatch {
  bool running = false;
  std::vector<std::weak_ptr<Port>> deferred;
};

Dispatch& CallbackDispatch() {
  static Dispatch dispatch;
  return dispatch;
}

// Deleting a notifier from inside its own activation is not safe, so it is switched off at once
// and deleted from the event loop.
void RetireNotifier(QSocketNotifier* notifier) {
  notifier->setEnabled(false);
  QObject::disconnect(notifier, nullptr, nullptr, nullptr);
  notifier->deleteLater();
}

void DisableNotifier(Port& port) {
  if (QSocketNotifier* notifier = port.notifier.data()) notifier->setEnabled(false);
}

void OnReadable(const std::weak_ptr<Port>& weakPort, int portNumber);

constexpr std::chrono::milliseconds kReportAgainPause{10};

// Input the port has taken in no longer shows on its descriptor, whoever took it in (a callback,
// or the watchdog asking whether the port is lost), so the notifier cannot report it: a queued
// call on the panel thread does, one at a time. Any thread.
void ReportQueuedInput(Port& port) {
  {
    std::lock_guard lock(port.mutex);
    if (port.callback == nullptr) return;
  }
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || port.input.Size() == 0 || port.reportDue.exchange(true)) return;
  std::weak_ptr<Port> weakPort = port.weak_from_this();
  const int number = port.number;
  QMetaObject::invokeMethod(app, [weakPort, number] { OnReadable(weakPort, number); }, Qt::QueuedConnection);
}

// After a callback has returned: the port's notifier watches its device again, and what the port
// still holds is reported.
void Resume(const std::weak_ptr<Port>& weakPort) {
  std::shared_ptr<Port> port = weakPort.lock();
  if (!port) return;
  PortUse use(port);
  if (!use) return;
  port->reportDue = false;
  if (serial_ports::Lost(*port)) {
    DisableNotifier(*port);
    return;
  }
  QSocketNotifier* notifier = port->notifier.data();
  if (notifier == nullptr) return;  // its callback was removed
  if (!port->gone.load()) notifier->setEnabled(true);
  ReportQueuedInput(*port);
}

void OnReadable(const std::weak_ptr<Port>& weakPort, int portNumber) {
  std::shared_ptr<Port> port = weakPort.lock();
  if (!port) return;
  Dispatch& dispatch = CallbackDispatch();
  ComCallback callback = nullptr;
  void* callbackData = nullptr;
  {
    PortUse use(port);
    if (!use) return;
    if (Clock::now() < port->quietUntil) {
      // In the pause after a callback the port only takes in what arrives; its report follows the
      // pause. A full queue leaves the rest to the driver until then.
      Fill(*port);
      if (port->input.Room() == 0 || port->gone.load()) DisableNotifier(*port);
      return;
    }
    // This call reports what the port holds, also what it takes in from here until Resume.
    port->reportDue = true;
    // Whatever is decided below, what has arrived is taken in now, before a hang-up can discard it.
    Fill(*port);
    {
      std::lock_guard lock(port->mutex);
      callback = port->callback;
      callbackData = port->callbackData;
    }
    if (callback == nullptr || serial_ports::Lost(*port)) {
      DisableNotifier(*port);
      port->reportDue = false;
      return;
    }
    // A hung-up descriptor reads as ready for ever: from here on the queue alone is reported.
    if (port->gone.load()) DisableNotifier(*port);
    if (dispatch.running) {
      DisableNotifier(*port);
      dispatch.deferred.push_back(weakPort);
      return;
    }
    if (port->input.Size() == 0) {
      port->reportDue = false;
      return;
    }
  }
  // No PortUse is held here: the callback may close this port or any other.
  dispatch.running = true;
  callback(portNumber, kComEventRxChar, callbackData);
  dispatch.running = false;

  std::vector<std::weak_ptr<Port>> deferred;
  deferred.swap(dispatch.deferred);
  // Reported again only after a pause: a device that floods the port would otherwise be read
  // again in each turn of the event loop, and the keyboard's events wait behind it (Escape on the
  // instructions popup for seconds).
  port->quietUntil = Clock::now() + kReportAgainPause;
  QTimer::singleShot(kReportAgainPause, QCoreApplication::instance(), [weakPort, deferred] {
    Resume(weakPort);
    for (const auto& weakOther : deferred) Resume(weakOther);
  });
}

// Removes the port's notifier; then, once it can no longer fire, `afterwards` runs (at once when
// called on the notifier's thread, else queued to that thread). Returns false if it was queued.
template <typename Then>
bool RemoveNotifier(const std::shared_ptr<Port>& port, Then afterwards) {
  QSocketNotifier* notifier = port->notifier.data();
  port->notifier.clear();
  if (notifier == nullptr || notifier->thread() == QThread::currentThread()) {
    if (notifier != nullptr) RetireNotifier(notifier);
    afterwards();
    return true;
  }
  // A notifier can only be switched off on its own thread; until it is, the descriptor it watches
  // must stay open so that its number cannot be reused under it.
  QMetaObject::invokeMethod(
      notifier,
      [notifier, port, afterwards] {
        RetireNotifier(notifier);
        afterwards();
      },
      Qt::QueuedConnection);
  return false;
}

}  // namespace

int OpenComConfig(int port, const char* deviceName, long baudRate, int parity, int dataBits, int stopBits,
                  int inputQueueSize, int /*outputQueueSize*/) {
  if (!ValidPort(port)) return kComErrBadPort;
  speed_t speed = B0;
  if (!SpeedFor(baudRate, &speed) || parity < 0 || parity > 2 || dataBits < 5 || dataBits > 8 || stopBits < 1 ||
      stopBits > 2)
    return kComErrBadArgument;
  if (FindPort(port)) return kComErrBusy;

  auto opened = std::make_shared<Port>(port, inputQueueSize);
  opened->device = serial_ports::DeviceToOpen(port, deviceName);
  if (opened->device.empty()) return kComErrNoDevice;
  opened->baudRate = baudRate;
  // Before our own open(): on a real serial port that alone raises DTR and RTS under the holder.
  struct stat node {};
  if (stat(opened->device.c_str(), &node) != 0) return OpenError(errno);
  if (S_ISCHR(node.st_mode) && HeldByAnotherProcess(node.st_rdev)) return kComErrBusy;
  if (int result = OpenDevice(*opened, speed, parity, dataBits, stopBits); result < 0) return result;

  // Another thread may have opened the number meanwhile.
  return Table().Publish(port, std::move(opened)) ? 0 : kComErrBusy;
}

int CloseCom(int port) {
  if (!ValidPort(port)) return kComErrBadPort;
  std::shared_ptr<Port> closing = Table().Take(port);
  if (!closing) return 0;
  serial_ports::StopCalls(*closing, [&] {
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(closing->cancel.Get(), &one, sizeof one);
    (void)ignored;
  });
  RemoveNotifier(closing, [closing] { Releases().Hand(closing); });
  return 0;
}

int ComWaitForReleases(double seconds) { return serial_ports::WaitForReleases(Releases(), seconds); }

void SetReleaseHookForTests(std::function<void()> hook) { Releases().SetHook(std::move(hook)); }

int SetComTime(int port, double timeoutSeconds) { return serial_ports::SetTimeout(Table(), port, timeoutSeconds); }

int SetXMode(int port, int enabled) {
  return ChangeSettings(
      port,
      [](termios& settings, int on) {
        if (on) settings.c_iflag |= IXON | IXOFF;
        else settings.c_iflag &= ~(IXON | IXOFF | IXANY);
      },
      enabled);
}

int SetCTSMode(int port, int mode) {
  return ChangeSettings(
      port,
      [](termios& settings, int on) {
        if (on) settings.c_cflag |= CRTSCTS;
        else settings.c_cflag &= ~CRTSCTS;
      },
      mode);
}

int FlushInQ(int port) {
  PortUse use(port);
  if (!use) return use.Error();
  std::lock_guard fill(use->fillMutex);
  use->input.Clear();
  return tcflush(use->fd.Get(), TCIFLUSH) == 0 ? 0 : kComErrIo;
}

int FlushOutQ(int port) {
  PortUse use(port);
  if (!use) return use.Error();
  return tcflush(use->fd.Get(), TCOFLUSH) == 0 ? 0 : kComErrIo;
}

int InstallComCallback(int port, int eventMask, int /*notifyCount*/, int /*eventChar*/, ComCallback callback,
                       void* callbackData) {
  PortUse use(port);
  if (!use) return use.Error();
  const std::shared_ptr<Port>& owner = use.Shared();

  if (eventMask == 0 || callback == nullptr) {
    {
      std::lock_guard lock(owner->mutex);
      owner->callback = nullptr;
      owner->callbackData = nullptr;
    }
    RemoveNotifier(owner, [] {});
    return 0;
  }
  if ((eventMask & kComEventRxChar) == 0) return kComErrBadArgument;
  if (QCoreApplication::instance() == nullptr) return kComErrUnknown;  // no event loop to call from
  {
    std::lock_guard lock(owner->mutex);
    owner->callback = callback;
    owner->callbackData = callbackData;
  }
  if (owner->notifier.isNull()) {
    // Parented to the application (when on its thread) so that it is gone before the application.
    QObject* parent = QCoreApplication::instance();
    if (parent->thread() != QThread::currentThread()) parent = nullptr;
    auto* notifier = new QSocketNotifier(owner->fd.Get(), QSocketNotifier::Read, parent);
    std::weak_ptr<Port> weakPort = owner;
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [weakPort, port] { OnReadable(weakPort, port); });
    owner->notifier = notifier;
  }
  owner->notifier->setEnabled(!owner->gone.load());
  ReportQueuedInput(*owner);
  return 0;
}

void SetComCallbackRunner(ComTaskRunner /*runner*/) {}

int ComWaitForInput(int port, double seconds) {
  if (!serial_ports::ValidSeconds(seconds)) return kComErrBadArgument;
  PortUse use(port);
  if (!use) return use.Error();
  switch (AwaitInput(*use, After(seconds))) {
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
}

int GetInQLen(int port) {
  PortUse use(port);
  if (!use) return use.Error();
  return InputWaiting(*use);
}

int ComRdByte(int port) {
  PortUse use(port);
  if (!use) return use.Error();
  const auto deadline = DeadlineFor(*use);
  for (;;) {
    switch (AwaitInput(*use, deadline)) {
      case Wait::kReady:
        if (const int byte = use->input.Take(); byte >= 0) return byte;
        continue;  // another reader took it
      case Wait::kTimedOut:
        return kComErrTimeout;
      case Wait::kCancelled:
        return kComErrCancelled;
      case Wait::kHungUp:
        return kComErrIo;
    }
  }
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
  int written = 0;
  while (written < count) {
    ssize_t put = ::write(use->fd.Get(), buffer + written, static_cast<size_t>(count - written));
    if (put > 0) {
      written += static_cast<int>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN) {
      if (DeviceGone(errno)) use->gone.store(true);
      return kComErrIo;
    }
    switch (WaitForDevice(*use, POLLOUT, deadline)) {
      case Wait::kReady:
        continue;
      case Wait::kTimedOut:
        return written > 0 ? written : kComErrTimeout;
      case Wait::kCancelled:
        return kComErrCancelled;
      case Wait::kHungUp:
        use->gone.store(true);
        return kComErrIo;
    }
  }
  switch (DrainOutput(*use, deadline)) {
    case Wait::kCancelled:
      return kComErrCancelled;
    default:
      // Drained, or still draining at the time-out: every byte is with the driver either way.
      return written;
  }
}

int ComLost(int port) {
  PortUse use(port);
  if (!use) return 0;
  Fill(*use);
  return serial_ports::Lost(*use) ? 1 : 0;
}

std::string ComDeviceName(int port) { return serial_ports::DeviceName(Table(), port); }

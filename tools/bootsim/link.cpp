// Pseudo-terminal set-up and the deadline-bound reads and writes of the simulated instrument.
// The one place in the tool that knows about terminal settings.
#include "link.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace bootsim {

namespace {

volatile std::sig_atomic_t g_stop = 0;

// Long waits are cut into slices so that a signal arriving just before poll() is not missed.
constexpr int kSliceMs = 50;
// How often to look whether the loader has opened its side yet.
constexpr auto kPeerPollPeriod = std::chrono::milliseconds(5);

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>((left.count() + 999) / 1000, kSliceMs));
}

}  // namespace

void RequestStop() { g_stop = 1; }

Wait SleepUntil(Clock::time_point until) {
  while (Clock::now() < until) {
    if (g_stop) return Wait::Interrupted;
    const auto left = until - Clock::now();
    const auto slice = std::min<Clock::duration>(left, std::chrono::milliseconds(kSliceMs));
    if (slice.count() > 0) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(slice).count();
      timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      nanosleep(&ts, nullptr);
    }
  }
  return g_stop ? Wait::Interrupted : Wait::Ok;
}

Link::~Link() { HangUp(); }

bool Link::Open(std::string& error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  const char* name = ptsname(master_);
  if (name == nullptr) {
    error = "cannot name the pseudo-terminal";
    return false;
  }
  port_ = name;
  // The slave keeps its settings while the master stays open, so set them once here. Closing
  // it again matters: with no slave open the master reports POLLHUP, which is how the
  // instrument later sees the loader arrive and leave.
  const int slave = open(name, O_RDWR | O_NOCTTY);
  if (slave < 0) {
    error = "cannot open " + port_ + ": " + std::strerror(errno);
    return false;
  }
  termios tio{};
  bool ok = tcgetattr(slave, &tio) == 0;
  if (ok) {
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    cfsetispeed(&tio, B38400);
    cfsetospeed(&tio, B38400);
    ok = tcsetattr(slave, TCSANOW, &tio) == 0;
  }
  if (!ok) error = "cannot set " + port_ + " raw: " + std::strerror(errno);
  close(slave);
  return ok;
}

Wait Link::PollFor(short events, Clock::time_point deadline, short& revents) {
  revents = 0;
  for (;;) {
    if (g_stop) return Wait::Interrupted;
    if (master_ < 0) return Wait::HangUp;
    pollfd p{master_, events, 0};
    const int timeout = MillisecondsUntil(deadline);
    const int n = poll(&p, 1, timeout);
    if (n < 0 && errno != EINTR) return Wait::HangUp;
    if (n > 0) {
      revents = p.revents;
      return Wait::Ok;
    }
    if (Clock::now() >= deadline) return Wait::Timeout;
  }
}

Wait Link::WaitForPeer(Clock::time_point deadline) {
  for (;;) {
    short revents = 0;
    const Wait w = PollFor(0, Clock::now(), revents);
    if (w == Wait::Interrupted) return w;
    if (master_ < 0) return Wait::HangUp;
    if (!(revents & POLLHUP)) return Wait::Ok;
    if (Clock::now() >= deadline) return Wait::Timeout;
    if (SleepUntil(std::min(deadline, Clock::now() + kPeerPollPeriod)) == Wait::Interrupted)
      return Wait::Interrupted;
  }
}

void Link::Pace(size_t bytes) {
  if (rate_ <= 0) return;
  // No credit is kept for idle time: after a pause the reader is still no faster than rate_.
  const auto now = Clock::now();
  if (paceUntil_ < now) paceUntil_ = now;
  paceUntil_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bytes / rate_));
}

Wait Link::ReadSome(uint8_t* buf, size_t max, size_t& got, Clock::time_point deadline) {
  got = 0;
  if (max == 0) return Wait::Ok;
  if (rate_ > 0) {
    if (SleepUntil(std::min(paceUntil_, deadline)) == Wait::Interrupted) return Wait::Interrupted;
    if (Clock::now() >= deadline) return Wait::Timeout;
    // A tenth of a second's worth at most, so pacing stays smooth.
    max = std::min(max, std::max<size_t>(1, static_cast<size_t>(rate_ / 10)));
  }
  for (;;) {
    short revents = 0;
    const Wait w = PollFor(POLLIN, deadline, revents);
    if (w != Wait::Ok) return w;
    // Data queued before a hang-up is still read first; read() fails once it is drained.
    const ssize_t n = read(master_, buf, max);
    if (n > 0) {
      got = static_cast<size_t>(n);
      Pace(got);
      return Wait::Ok;
    }
    // POLLHUP with nothing to read means the loader closed its side, even if it has opened
    // the port again since: the caller must see that it left.
    if (n < 0 && (errno == EAGAIN || errno == EINTR) && !(revents & POLLHUP)) continue;
    return Wait::HangUp;
  }
}

Wait Link::ReadExact(uint8_t* buf, size_t n, size_t& got, Clock::time_point deadline) {
  got = 0;
  while (got < n) {
    size_t part = 0;
    const Wait w = ReadSome(buf + got, n - got, part, deadline);
    got += part;
    if (w != Wait::Ok) return w;
  }
  return Wait::Ok;
}

Wait Link::WaitForHangUp(Clock::time_point deadline) {
  for (;;) {
    short revents = 0;
    const Wait w = PollFor(0, deadline, revents);
    if (w != Wait::Ok) return w;
    if (revents & (POLLHUP | POLLERR)) return Wait::HangUp;
  }
}

bool Link::Write(const void* data, size_t n) {
  if (master_ < 0) return false;
  const ssize_t w = write(master_, data, n);
  return w == static_cast<ssize_t>(n);
}

void Link::HangUp() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

}  // namespace bootsim

// Pseudo-terminal pair used as a serial cable in tests.
#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

void MakeRaw(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return;
  cfmakeraw(&settings);
  tcsetattr(fd, TCSANOW, &settings);
}

}  // namespace

PtyPair::PtyPair() {
  char name[128] = {0};
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    master_ = slave_ = -1;
    return;
  }
  slavePath_ = name;
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  MakeRaw(slave_);
  MakeRaw(master_);
}

PtyPair::~PtyPair() {
  CloseMaster();
  if (slave_ >= 0) close(slave_);
}

bool PtyPair::WriteMaster(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(master_, bytes.data() + done, bytes.size() - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN) return false;
    pollfd fd = {master_, POLLOUT, 0};
    if (poll(&fd, 1, 5000) <= 0) return false;
  }
  return true;
}

std::string PtyPair::ReadMaster(size_t count, std::chrono::milliseconds timeout) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got.size() < count) {
    char buffer[4096];
    size_t want = std::min(sizeof buffer, count - got.size());
    ssize_t n = read(master_, buffer, want);
    if (n > 0) {
      got.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd = {master_, POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
  }
  return got;
}

std::string PtyPair::DrainMaster() {
  // The pty moves bytes from the slave's side to the master's on a kernel work queue of its own:
  // what was written a moment ago may not be readable yet. So read until the line has been quiet
  // for a while, not merely until the first empty read.
  constexpr int kQuietMilliseconds = 100;
  std::string got;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      got.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) break;
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, kQuietMilliseconds) <= 0 || (ready.revents & POLLIN) == 0) break;
  }
  return got;
}

void PtyPair::CloseMaster() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

// The host name and locked appends on POSIX systems (the state folder is found beside the
// configuration folder, in config_dir_posix.cpp).
#include "platform/state_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <system_error>
#include <thread>

namespace {

std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Closes the descriptor, and with it the lock, on every way out.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

int AppendLine(const std::string& path, std::string_view line, std::string& reason, double lockWaitSeconds,
               const std::function<bool()>& giveUp) {
  std::error_code error;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, error);
  Descriptor file;
  // O_NONBLOCK: the open of a FIFO must not wait for a reader; a regular file never waits anyway.
  file.fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (file.fd < 0) {
    reason = ErrorText(errno);
    return -1;
  }
  struct stat status {};
  if (fstat(file.fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) {
    reason = "it is not a regular file";
    return -1;
  }
  // The lock is held for microseconds by an appender: a holder that keeps it longer is stuck, and
  // is not waited out.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(std::max(lockWaitSeconds, 0.0)));
  for (;;) {
    if (flock(file.fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      reason = ErrorText(errno);
      return -1;
    }
    const bool gaveUp = giveUp && giveUp();
    if (gaveUp || Clock::now() >= deadline) {
      reason = LockWaitEndedReason(gaveUp, lockWaitSeconds);
      return kAppendLockBusy;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string text;
  char last = '\n';
  if (fstat(file.fd, &status) == 0 && status.st_size > 0 && pread(file.fd, &last, 1, status.st_size - 1) == 1 &&
      last != '\n') {
    text = "\n";
  }
  text.append(line);
  text += '\n';
  ssize_t written = -1;
  do {
    written = write(file.fd, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) {
    reason = ErrorText(errno);
    return -1;
  }
  if (static_cast<std::size_t>(written) != text.size()) {
    reason = "only part of the line was written (is the disk full?)";
    return -1;
  }
  return 0;
}

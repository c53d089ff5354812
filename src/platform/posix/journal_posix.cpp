// The host name and locked appends on POSIX systems (the state folder is found beside the
// configuration folder, in config_dir_posix.cpp).
#include "platform/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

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
  // The array starts zeroed and its last byte is never offered to gethostname, so a name cut to
  // fit still ends in a null.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

int AppendLine(const std::string& path, std::string_view line, std::string& reason) {
  std::error_code error;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A failure here is not reported: the open below then fails and gives the reason.
  if (!parent.empty()) std::filesystem::create_directories(parent, error);
  Descriptor file;
  // Read access is for the pread of the last byte below.
  file.fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (file.fd < 0) {
    reason = ErrorText(errno);
    return -1;
  }
  int locked = -1;
  do {
    locked = flock(file.fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    reason = ErrorText(errno);
    return -1;
  }
  std::string text;
  struct stat status {};
  // Stays a newline when the file is empty or cannot be read, so no separator is added.
  char last = '\n';
  // Looked at under the lock, so no other AppendLine can move the end meanwhile. After a file
  // ending in "ab", the line "cd" goes out as "\ncd\n".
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
  // The part written stays in the file; the next call finds no newline at its end and starts a
  // fresh line.
  if (static_cast<std::size_t>(written) != text.size()) {
    reason = "only part of the line was written (is the disk full?)";
    return -1;
  }
  return 0;
}

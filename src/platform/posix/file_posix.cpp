// Files by UTF-8 path on POSIX systems: the bytes pass as they are.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

File OpenFile(const std::string& utf8Path, const char* mode) { return File(std::fopen(utf8Path.c_str(), mode)); }

bool IsSpecialFile(const std::string& utf8Path) {
  // /dev/stdout leads to whatever standard output is, a regular file included: replacing that
  // would take the file away from the program's own output.
  if (utf8Path.rfind("/dev/", 0) == 0 || utf8Path.rfind("/proc/", 0) == 0) return true;
  struct stat status {};
  return stat(utf8Path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

File CreateFileBeside(const std::string& utf8Path, std::string& newPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = utf8Path + ".part-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return File();
    }
    File file(fdopen(fd, "wb"));
    if (!file) {
      close(fd);
      unlink(name.c_str());
      return File();
    }
    newPath = name;
    return file;
  }
  return File();
}

int MoveIntoPlace(const std::string& from, const std::string& to, std::string& reason) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return 0;
  reason = std::strerror(errno);
  return -1;
}

std::filesystem::path PathFromUtf8(const std::string& utf8Path) { return utf8Path; }

std::string Utf8OfPath(const std::filesystem::path& path) { return path.native(); }

std::string AbsoluteUtf8Path(const std::string& utf8Path) {
  std::error_code error;
  const std::filesystem::path whole = std::filesystem::absolute(utf8Path, error);
  return error ? utf8Path : whole.lexically_normal().native();
}

std::string FolderArgument(const std::string& utf8Folder) { return utf8Folder; }

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

namespace {

// `path` with the links that its last part leads through followed, to the file a write would make.
std::filesystem::path Followed(std::filesystem::path path) {
  std::error_code error;
  for (int link = 0; link < 40 && std::filesystem::is_symlink(path, error); ++link) {
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

}  // namespace

bool SameOutputFile(const std::string& a, const std::string& b) {
  struct stat status {};
  const bool aExists = stat(a.c_str(), &status) == 0;
  const bool bExists = stat(b.c_str(), &status) == 0;
  if (aExists || bExists) return SameFile(a, b);
  const std::filesystem::path first = Followed(a), second = Followed(b);
  const std::string firstFolder = first.has_parent_path() ? first.parent_path().native() : ".";
  const std::string secondFolder = second.has_parent_path() ? second.parent_path().native() : ".";
  return first.filename() == second.filename() && SameFile(firstFolder, secondFolder);
}

bool SameNameText(const std::filesystem::path& a, const std::filesystem::path& b) { return a == b; }

bool SafeToLookUp(const std::filesystem::path&) { return true; }

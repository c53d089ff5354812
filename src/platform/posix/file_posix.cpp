// Files by UTF-8 path on POSIX systems: the bytes pass as they are.
#include "platform/file.h"

#include <sys/stat.h>

File OpenFile(const std::string& utf8Path, const char* mode) { return File(std::fopen(utf8Path.c_str(), mode)); }

std::filesystem::path PathFromUtf8(const std::string& utf8Path) { return utf8Path; }

std::string Utf8OfPath(const std::filesystem::path& path) { return path.native(); }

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

// Files by UTF-8 path on POSIX systems: the bytes pass as they are.
#include "platform/file.h"

File OpenFile(const std::string& utf8Path, const char* mode) { return File(std::fopen(utf8Path.c_str(), mode)); }

std::filesystem::path PathFromUtf8(const std::string& utf8Path) { return utf8Path; }

std::string Utf8OfPath(const std::filesystem::path& path) { return path.native(); }

std::string AbsoluteUtf8Path(const std::string& utf8Path) {
  std::error_code error;
  const std::filesystem::path whole = std::filesystem::absolute(utf8Path, error);
  return error ? utf8Path : whole.lexically_normal().native();
}

std::string FolderArgument(const std::string& utf8Folder) { return utf8Folder; }

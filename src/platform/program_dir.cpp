// The program's directory as the settings see it, and its resource files, in a build tree or
// installed (the executable's own folder is each system's own: posix/program_dir_posix.cpp,
// win32/program_dir_win32.cpp).
#include "platform/program_dir.h"

#include <filesystem>
#include <mutex>

#include "platform/file.h"

namespace {

std::mutex directoryMutex;
std::string directoryOverride;

std::filesystem::path InstalledResourcePath(const std::string& programDir, const std::string& name) {
  return (PathFromUtf8(programDir) / ".." / "share" / "qelt5-loader" / name).lexically_normal();
}

}  // namespace

bool ResourceInstalled(const std::string& programDir, const std::string& name) {
  std::error_code error;
  return !std::filesystem::exists(PathFromUtf8(programDir) / name, error) &&
         std::filesystem::exists(InstalledResourcePath(programDir, name), error);
}

std::string FindResourceFile(const std::string& name) {
  const std::string exeDir = GetExecutableDir();
  if (ResourceInstalled(exeDir, name)) return Utf8OfPath(InstalledResourcePath(exeDir, name));
  return Utf8OfPath(PathFromUtf8(exeDir) / name);
}

std::string GetProjectDir() {
  {
    std::lock_guard lock(directoryMutex);
    if (!directoryOverride.empty()) return directoryOverride;
  }
  return GetExecutableDir();
}

void SetProjectDirOverride(const std::string& dir) {
  std::lock_guard lock(directoryMutex);
  directoryOverride = dir;
}

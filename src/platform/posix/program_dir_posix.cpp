// The running program's own folder, read from /proc/self/exe.
#include "platform/utility.h"

#include <filesystem>

std::string GetExecutableDir() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::current_path(error).string();
  return exe.parent_path().string();
}

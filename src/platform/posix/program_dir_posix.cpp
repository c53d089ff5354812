// The running program's own folder, read from /proc/self/exe, and its arguments.
#include "platform/program_dir.h"

#include <algorithm>
#include <filesystem>

std::string GetExecutableDir() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::current_path(error).string();
  return exe.parent_path().string();
}

// Shared libraries are found by the dynamic linker's own rules, which the program's folder is not
// part of.
void LoadSystemLibrariesOnly() {}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

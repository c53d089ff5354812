// The running program's own folder, read from /proc/self/exe, and its arguments.
#include "platform/utility.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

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

void ReturnLargeBuffersWhenFreed() {
#ifdef __GLIBC__
  // glibc raises its mmap threshold to the size of each large block freed, after which a 16 MiB
  // image comes from a heap that keeps its pages once the image is freed. A fixed threshold keeps
  // every large buffer a mapping of its own, unmapped when freed.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

void ReturnFreedMemory() {
#ifdef __GLIBC__
  // Each update's threads may allocate from an arena of their own; what they freed stays mapped
  // there unless trimmed.
  malloc_trim(0);
#endif
}

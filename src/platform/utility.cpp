// Sleeps scaled by QELT5_TIME_SCALE, and the program's directory (/proc/self/exe, or on Windows
// the module's file name).
#include "platform/utility.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

double ScaleFromEnvironment() {
  const char* text = std::getenv("QELT5_TIME_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  double scale = std::strtod(text, &end);
  // A bad value must not make every wait zero or endless: fall back to real time.
  if (end == text || *end != '\0' || !(scale > 0.0) || scale > 100.0) return 1.0;
  return scale;
}

std::atomic<double>& Scale() {
  static std::atomic<double> scale{ScaleFromEnvironment()};
  return scale;
}

std::mutex directoryMutex;
std::string directoryOverride;

}  // namespace

double TimeScale() { return Scale().load(); }

void SetTimeScale(double scale) {
  if (scale > 0.0) Scale().store(scale);
}

void Delay(double seconds) {
  if (!(seconds > 0.0)) return;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds * TimeScale()));
}

#ifdef _WIN32
std::string GetExecutableDir() {
  // Room for the longest path Windows has (32767 characters); a full buffer means it was cut.
  std::wstring exe(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  std::error_code error;
  // A name the narrow code page cannot hold makes the conversion throw; none may leave here.
  try {
    if (length == 0 || length >= exe.size()) return std::filesystem::current_path(error).string();
    exe.resize(length);
    return std::filesystem::path(exe).parent_path().string();
  } catch (const std::exception&) {
    return ".";
  }
}
#else
std::string GetExecutableDir() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::current_path(error).string();
  return exe.parent_path().string();
}
#endif

namespace {

std::filesystem::path InstalledResourcePath(const std::string& programDir, const std::string& name) {
  return (std::filesystem::path(programDir) / ".." / "share" / "qelt5-loader" / name).lexically_normal();
}

}  // namespace

bool ResourceInstalled(const std::string& programDir, const std::string& name) {
  std::error_code error;
  return !std::filesystem::exists(std::filesystem::path(programDir) / name, error) &&
         std::filesystem::exists(InstalledResourcePath(programDir, name), error);
}

std::string FindResourceFile(const std::string& name) {
  const std::string exeDir = GetExecutableDir();
  if (ResourceInstalled(exeDir, name)) return InstalledResourcePath(exeDir, name).string();
  return (std::filesystem::path(exeDir) / name).string();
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

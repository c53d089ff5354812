// Sleeps scaled by QELT5_TIME_SCALE, the program's directory and its resource files.
#include "platform/utility.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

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


std::string FindResourceFile(const std::string& name) {
  const std::filesystem::path exeDir = GetExecutableDir();
  const std::filesystem::path installed = exeDir / ".." / "share" / "qelt5-loader" / name;
  std::error_code error;
  if (!std::filesystem::exists(exeDir / name, error) && std::filesystem::exists(installed, error))
    return installed.lexically_normal().string();
  return (exeDir / name).string();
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

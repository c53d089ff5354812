// Sleeps scaled by QELT5_TIME_SCALE, the program's directory and its resource files.
#include "platform/utility.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/file.h"
#include "text/numbers.h"

namespace {

// The static is initialised at the first call, under the language's own guard against two threads,
// so the environment is read once and later changes to the variable go unseen.
std::atomic<double>& Scale() {
  static std::atomic<double> scale{TimeScaleOf(std::getenv("QELT5_TIME_SCALE"))};
  return scale;
}

// Guards `directoryOverride`, where an empty string means that no override is set.
std::mutex directoryMutex;
std::string directoryOverride;

}  // namespace

double TimeScaleOf(const char* text) {
  const std::optional<double> scale = ParseDecimal(text != nullptr ? text : "");
  // A bad value must not make every wait zero or endless: fall back to real time.
  return scale && *scale > 0.0 && *scale <= 100.0 ? *scale : 1.0;
}

double TimeScale() { return Scale().load(); }

void SetTimeScale(double scale) {
  if (scale > 0.0) Scale().store(scale);
}

void Delay(double seconds) {
  // Written as a negation so that NaN, which fails every comparison, returns here as well.
  if (!(seconds > 0.0)) return;
  // 0.5 s at a scale of 0.02 sleeps 0.01 s.
  SleepFor(seconds * TimeScale());
}

namespace {

std::filesystem::path InstalledResourcePath(const std::string& programDir, const std::string& name) {
  // For a program in /usr/bin this gives /usr/share/qelt5-loader/<name>; the ".." is folded as
  // text, without a look at the disk.
  return (PathFromUtf8(programDir) / ".." / "share" / "qelt5-loader" / name).lexically_normal();
}

}  // namespace

bool ResourceInstalled(const std::string& programDir, const std::string& name) {
  std::error_code error;
  // With the error_code overloads, a path that cannot be examined counts as absent instead of
  // throwing.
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
    // The string is copied out under the lock, as another thread may be replacing it.
    std::lock_guard lock(directoryMutex);
    if (!directoryOverride.empty()) return directoryOverride;
  }
  return GetExecutableDir();
}

void SetProjectDirOverride(const std::string& dir) {
  std::lock_guard lock(directoryMutex);
  directoryOverride = dir;
}

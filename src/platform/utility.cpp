// Sleeps scaled by QELT5_TIME_SCALE, and the program's directory (/proc/self/exe, or on Windows
// the module's file name).
#include "platform/utility.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/file.h"
#include "platform/format.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#endif

namespace {

std::atomic<double>& Scale() {
  static std::atomic<double> scale{TimeScaleOf(std::getenv("QELT5_TIME_SCALE"))};
  return scale;
}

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
  if (!(seconds > 0.0)) return;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds * TimeScale()));
}

#ifdef _WIN32
std::string GetExecutableDir() {
  // Room for the longest path Windows has (32767 characters); a full buffer means it was cut.
  std::wstring exe(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  std::error_code error;
  if (length == 0 || length >= exe.size()) return Utf8OfPath(std::filesystem::current_path(error));
  exe.resize(length);
  return Utf8OfPath(std::filesystem::path(exe).parent_path());
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Utf8OfWide(words[i]));
  LocalFree(words);
  return arguments;
}
#else
std::string GetExecutableDir() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::current_path(error).string();
  return exe.parent_path().string();
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}
#endif

std::string FindResourceFile(const std::string& name) {
  const std::filesystem::path exeDir = PathFromUtf8(GetExecutableDir());
  const std::filesystem::path installed = exeDir / ".." / "share" / "qelt5-loader" / name;
  std::error_code error;
  if (!std::filesystem::exists(exeDir / name, error) && std::filesystem::exists(installed, error))
    return Utf8OfPath(installed.lexically_normal());
  return Utf8OfPath(exeDir / name);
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

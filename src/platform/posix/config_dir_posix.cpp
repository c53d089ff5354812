// The user's configuration and state folders (XDG base directories), whether a program is
// installed, and directory checks, on POSIX systems.
#include "platform/config_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/program_dir.h"
#include "platform/state_files.h"

namespace {

// $HOME, or the account's home when it is unset.
std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* account = getpwuid(getuid()); account != nullptr && account->pw_dir != nullptr)
    return account->pw_dir;
  return "/";
}

}  // namespace

bool IsInstalledProgram(const std::string& programDir, const std::string& resource) {
  // /bin is often a link to /usr/bin: the folder is compared as the file system resolves it.
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(programDir, error);
  if (error) resolved = std::filesystem::path(programDir).lexically_normal();
  const std::string dir = resolved.string();
  static const char* const kSystemFolders[] = {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/local/bin",
                                               "/usr/local/sbin"};
  for (const char* folder : kSystemFolders) {
    if (dir == folder) return true;
  }
  return dir.rfind("/opt/", 0) == 0 || ResourceInstalled(programDir, resource);
}

namespace {

// The loader's folder in the XDG base directory `variable` names, or in `fallback` under the home
// folder. The variable counts only when it is an absolute path, as the base directory rules say.
std::string LoaderFolderIn(const char* variable, const char* fallback) {
  const char* base = std::getenv(variable);
  const std::string root = base != nullptr && base[0] == '/' ? base : HomeDir() + fallback;
  return root + "/qelt5-loader";
}

}  // namespace

std::string UserConfigDir() { return LoaderFolderIn("XDG_CONFIG_HOME", "/.config"); }

std::string UserStateDir() { return LoaderFolderIn("XDG_STATE_HOME", "/.local/state"); }

bool IsWritableDirectory(const std::string& dir) {
  std::error_code error;
  if (dir.empty() || !std::filesystem::is_directory(dir, error)) return false;
  return access(dir.c_str(), W_OK | X_OK) == 0;
}

int MakeDirectory(const std::string& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  return std::filesystem::is_directory(dir, error) ? 0 : -1;
}

// The user's configuration and state folders (XDG base directories), whether a program is
// installed, and directory checks, on POSIX systems.
#include "platform/config_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/journal.h"
#include "platform/utility.h"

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

std::string UserConfigDir() {
  // XDG_CONFIG_HOME counts only when it is an absolute path, as the base directory rules say.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string root = config != nullptr && config[0] == '/' ? config : HomeDir() + "/.config";
  return root + "/qelt5-loader";
}

std::string UserStateDir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  const std::string root = state != nullptr && state[0] == '/' ? state : HomeDir() + "/.local/state";
  return root + "/qelt5-loader";
}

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

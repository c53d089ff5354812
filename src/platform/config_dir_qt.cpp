// The user's configuration folder through Qt's standard paths, and directory checks.
#include "platform/config_dir.h"

#ifdef _WIN32
#include <QDir>
#include <QTemporaryFile>
#else
#include <unistd.h>
#endif

#include <QStandardPaths>
#include <filesystem>

#include "platform/utility.h"

bool IsInstalledProgram(const std::string& programDir, const std::string& resource) {
#ifdef _WIN32
  (void)programDir;
  (void)resource;
  return false;
#else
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
#endif
}

std::string UserConfigDir() {
  // The user's configuration root with the loader's own folder in it. Not AppConfigLocation: that
  // would take the application name, and the window keeps its own ("loaderQelt5", which the
  // desktop sees), so the folder would not be qelt5-loader.
  const QString root = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return (root + QStringLiteral("/qelt5-loader")).toStdString();
}

bool IsWritableDirectory(const std::string& dir) {
  std::error_code error;
  if (dir.empty() || !std::filesystem::is_directory(dir, error)) return false;
#ifdef _WIN32
  // Windows' access() sees only the read-only attribute, not who may write (Program Files): a
  // file made and removed again is the only sure answer.
  QTemporaryFile probe(QDir(QString::fromStdString(dir)).filePath(QStringLiteral("qelt5-XXXXXX.tmp")));
  return probe.open();
#else
  return access(dir.c_str(), W_OK | X_OK) == 0;
#endif
}

int MakeDirectory(const std::string& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  return std::filesystem::is_directory(dir, error) ? 0 : -1;
}
